// The adjustment settings come back from session folders written by every earlier version, as a
// keyed archive of ImageManipSettings: whatever the bytes, reading must fail cleanly or give
// settings a slider can show (finite positions, a grey blend mode of 0..4), whose render
// parameters are finite and which archive again to the same values.
#include "EAGLContext.h"
#include "ImageManipSettings.h"
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "RunLoop.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "SettingsArchiveFuzzer: %s\n", what);
        std::abort();
    }
}

bool finite(const RGBColor& color) { return std::isfinite(color.r) && std::isfinite(color.g) && std::isfinite(color.b); }

} // namespace

// The settings own a lookup-table texture, so they live on a main thread with a GL context, as
// in the application.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::RunLoop::main();
    static auto context = platform::EAGLContext::initWithAPI_ES2();
    require(context && platform::EAGLContext::setCurrentContext(context), "no headless OpenGL ES context");
    ImageManipSettings::registerForUnarchiving();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto root = platform::NSKeyedUnarchiver::unarchivedObjectFromData(platform::Data(data, data + size));
    if (!root)
        return 0;
    auto settings = root->instanceAs<ImageManipSettings>();
    if (!settings)
        return 0;
    const SliderValues values = settings->currentSliderValues();
    for (float position : { values.expoBrightSliderValue, values.contrastGainSliderValue, values.shadowsSliderValue,
                            values.saturationSliderValue, values.whiteBalanceSliderValue, values.greyTintSliderValue,
                            values.hueShiftSliderValue, settings->contrastOffset() })
        require(std::isfinite(position), "a position read is not finite");
    require(values.greyBlendMode >= 0 && values.greyBlendMode <= 4, "a grey blend mode outside 0..4 was read");
    require(finite(settings->whiteBalanceColorSrgb()) && finite(settings->greyBlendColor()) && finite(settings->greyTintColor()),
            "a render colour is not finite");
    for (float entry : settings->hueShiftRotationMatrix())
        require(std::isfinite(entry), "the hue rotation is not finite");

    const platform::Data again = platform::NSKeyedArchiver::archivedDataWithRootObject(platform::ArchivedObject(settings));
    auto reread = platform::NSKeyedUnarchiver::unarchivedObjectFromData(again);
    auto copy = reread ? reread->instanceAs<ImageManipSettings>() : nullptr;
    require(copy && copy->currentSliderValues() == values && copy->contrastOffset() == settings->contrastOffset(),
            "the settings read do not archive to the same values");
    return 0;
}
