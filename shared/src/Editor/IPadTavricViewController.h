#pragma once

#include "TavricViewController.h"

// The iPad layer of the editor screen controller: the canvas under the toolbar, the double tap
// that swaps the two paint modes. Made from the main interface file. Main thread only.
class IPadTavricViewController : public TavricViewController {
public:
    // The controller with the interface file's outlets ("glView", an IPadMainEditorView, and
    // "toolBar"); null, logged, when the canvas is missing.
    static std::shared_ptr<IPadTavricViewController> initWithCoder(const InterfaceCoder& coder);

    void singleTap() override { }
    void doubleTap() override;

    void viewDidLayoutSubviews() override;

protected:
    IPadTavricViewController() = default;
};
