/*
 * Keeps the screen scale source that the program installs, and falls back to a built-in one that
 * reports a scale of 1 when none is installed or nullptr is given.
 */
#include "ScreenScaleSource.h"

#include "InstalledService.h"

namespace platform {

namespace {

class NoScreen final : public ScreenScaleSource {
public:
    double mainScreenScale() const override { return 1; }
};

InstalledService<ScreenScaleSource>& service() { return installedService<ScreenScaleSource, NoScreen>(); }

} // namespace

const ScreenScaleSource& ScreenScaleSource::current() { return service().get(); }

void ScreenScaleSource::setCurrent(const ScreenScaleSource* source) { service().install(source); }

} // namespace platform
