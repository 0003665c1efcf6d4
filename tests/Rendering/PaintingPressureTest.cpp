/*
 * Checks MainEditorView::brushScaleForForces against a table of force pairs and pressure settings.
 * Each row gets freshly built settings around a base size of 2. The returned scale, or its
 * absence, is compared with the row's expected value times the device factor.
 */
#include "MainEditorView.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace {

// One table row holds two successive force samples, the threshold pair and the maximum increase,
// plus a name that is printed when an assertion fails.
struct ForceCase {
    const char* name;
    double olderForce, newerForce;
    float lower, upper, maximum;
    // The expected scale over the device factor; none: the scale stays as it was.
    std::optional<float> scale;
};

constexpr float base = 2;
constexpr float deviceFactor = 0.8f;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Expected values are the base plus the maximum times where the weighted force sits between the
// thresholds, clamped. For example, 0.2 and 0.6 weighted 1:3 give 0.5, which is 0.4 of the way
// from 0.3 to 0.8, so 2 + 0.4 × 1 = 2.4. Equal or inverted thresholds expect a step above the
// lower one. A NaN force, zero forces, or a size of 2 − 2 = 0 expect no value.
const ForceCase forceCases[] = {
    { "no force: the size stays", 0, 0, 0.3f, 0.8f, 1, std::nullopt },
    { "forces 0.2 and 0.6 weigh to 0.5", 0.2, 0.6, 0.3f, 0.8f, 1, 2.4f },
    { "the newer sample weighs three times as much", 0.6, 0.2, 0.3f, 0.8f, 1, 2.0f },
    { "below the lower threshold", 0.1, 0.1, 0.3f, 0.8f, 1, 2.0f },
    { "at the lower threshold", 0.3, 0.3, 0.3f, 0.8f, 1, 2.0f },
    { "at the upper threshold", 0.8, 0.8, 0.3f, 0.8f, 1, 3.0f },
    { "above the upper threshold", 1.0, 1.0, 0.3f, 0.8f, 1, 3.0f },
    { "a force beyond the device's range", 3.0, 3.0, 0.3f, 0.8f, 1, 3.0f },
    { "equal thresholds, force below", 0.4, 0.4, 0.5f, 0.5f, 1, 2.0f },
    { "equal thresholds, force at them", 0.5, 0.5, 0.5f, 0.5f, 1, 2.0f },
    { "equal thresholds, force above", 0.6, 0.6, 0.5f, 0.5f, 1, 3.0f },
    { "inverted thresholds, force between them", 0.5, 0.5, 0.8f, 0.3f, 1, 2.0f },
    { "inverted thresholds, force above the lower", 0.9, 0.9, 0.8f, 0.3f, 1, 3.0f },
    { "thresholds out of range, force in the middle", 0.5, 0.5, -0.5f, 1.5f, 1, 2.5f },
    { "both thresholds above any force", 1.0, 1.0, 2.0f, 3.0f, 1, 2.0f },
    { "a force that is not a number", nan, 0.5, 0.3f, 0.8f, 1, std::nullopt },
    { "a growth that would leave no brush", 1.0, 1.0, 0.3f, 0.8f, -2, std::nullopt },
};

} // namespace

TEST(PaintingPressureTest, ForceGrowsTheBrushBetweenTheThresholdsAndNeverDividesByAMissingSpan)
{
    for (const auto& c : forceCases) {
        // Settings are declared inside the loop, so no row inherits another row's values.
        MainEditorView::PressureSettings settings;
        settings.brushSize = base;
        settings.lowerThreshold = c.lower;
        settings.upperThreshold = c.upper;
        settings.maximumSizeIncrease = c.maximum;
        settings.deviceFactor = deviceFactor;
        const auto scale = MainEditorView::brushScaleForForces(c.olderForce, c.newerForce, settings);
        // Presence is compared first, so the dereferences below never touch an empty optional.
        ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.name;
        if (scale) {
            // This is checked on its own, so a division by an empty threshold span shows up as its
            // own failure.
            EXPECT_TRUE(std::isfinite(*scale)) << c.name;
            // The tolerance absorbs float rounding in products such as 2.4 × 0.8.
            EXPECT_NEAR(*scale, *c.scale * deviceFactor, 1e-5) << c.name;
        }
    }
}
