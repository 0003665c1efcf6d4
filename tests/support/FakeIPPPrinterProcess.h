#pragma once

// The printer of FakeIPPPrinter.py, run for one test on 127.0.0.1 with its own spool folder: the
// documents it receives land there as job-<id>.bin, their attributes as job-<id>.json. stop()
// takes the printer away.

#include "ScriptServiceProcess.h"
#include "TestSupport.h"
#include "UIPrintInteractionController.h"

#include <string>

namespace tavric::test {

class FakeIPPPrinterProcess : public ScriptServiceProcess {
public:
    // `outcome`: "complete", "abort" or "never" (the job stays processing).
    FakeIPPPrinterProcess(const std::string& spoolFolder, const std::string& outcome)
        : ScriptServiceProcess({ "/usr/bin/python3", (testDataDirectory() / "support" / "FakeIPPPrinter.py").string(), "--spool",
                                 spoolFolder, "--outcome", outcome })
    {
    }

    std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port()) + "/ipp/print"; }
    platform::UIPrintInteractionController::Destination destination(std::string name = "Test Printer") const
    {
        return { std::move(name), uri() };
    }
};

} // namespace tavric::test
