#pragma once

#include <cstdint>

class AppDelegate;
class IPadTavricViewController;
class ImageAcquisitionDelegate;
class InterfaceCoder;
class MainInterfaceFile;
class MainViewController;
class TavricViewController;

// Collaborators of the editor screen whose work comes later. The controller keeps an empty field
// for each; whatever would reach one does nothing and says so in the log.
class DropboxManager;
class EmailComposer;
class ExportManager;
class FlickrManager;
class ImageAcquisitionManager;
class WebNotificationManager;

// How the application came to be active, as the delegate hands it to the editor screen.
enum ActivationState : int32_t {
    ActivationStateRunning = 0, // active all along, or back from an interruption
    ActivationStateLaunching = 1, // the first activation after launch
    ActivationStateBackground = 2, // back from the background
};

// What a stroke on the canvas does.
enum InteractionMode : int32_t {
    InteractionModeColor = 0, // strokes paint the colour back
    InteractionModeGrey = 1, // strokes paint grey back
    InteractionModeNavigate = 2, // strokes move the picture
};
