/*
 * Builds the named seams of the Save/Share export families and the menu-row closures that forward
 * a tap to whatever action a seam holds at that moment. makeSeams fills one array slot per Family
 * value; the name given here is used only in the line logged when a tap meets a seam with no
 * action.
 */
#include "ExportActionSeam.h"

#include "MainViewController.h"

std::shared_ptr<ExportActionSeam> ExportActionSeam::initWithFamilyName(std::string name)
{
    auto seam = std::make_shared<ExportActionSeam>();
    seam->m_familyName = std::move(name);
    return seam;
}

// Each Family below FamilyCount gets its seam here; a slot left out would stay a null pointer in
// the array.
ExportActionSeam::Seams ExportActionSeam::makeSeams()
{
    Seams seams;
    seams[Email] = initWithFamilyName("mail export");
    seams[Message] = initWithFamilyName("message export");
    seams[Print] = initWithFamilyName("print export");
    seams[Clipboard] = initWithFamilyName("clipboard export");
    seams[OpenIn] = initWithFamilyName("open-in export");
    seams[Twitter] = initWithFamilyName("microblogging post");
    return seams;
}

MenuItem::ActionBlock ExportActionSeam::actionBlock()
{
    // The seam is asked at the tap, so an action installed after the menu was built still runs.
    std::weak_ptr<ExportActionSeam> weak = weak_from_this();
    // The closure holds the seam weakly, so a row that outlives its seam does nothing when tapped.
    return [weak](const std::shared_ptr<MenuManager>& manager) {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_action)
            self->m_action(manager);
        else
            logMissingCollaborator(self->m_familyName.c_str(), "the menu row");
    };
}
