/*
 * Both menu actions only log that the file-hosting service is missing, naming the activity;
 * neither one touches the menu manager.
 */
#include "DropboxServiceSeam.h"

#include "MainViewController.h"

MenuItem::ActionBlock DropboxServiceSeam::browseMenuActionBlock() const
{
    return [](const std::shared_ptr<MenuManager>&) { logMissingCollaborator("file-hosting service", "browsing"); };
}

MenuItem::ActionBlock DropboxServiceSeam::uploadMenuActionBlock() const
{
    return [](const std::shared_ptr<MenuManager>&) { logMissingCollaborator("file-hosting service", "uploading"); };
}
