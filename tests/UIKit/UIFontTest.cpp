/*
 * Tests for UIFont: theme names must load the Lato weights, unknown names must fall back to DejaVu
 * Sans, the system font must be Inter or DejaVu Sans, and line metrics must match pango's. Sizes
 * out of range must be replaced. The two helpers build pango contexts apart from PangoTextContext,
 * so each check compares the toolkit's answer with what pango itself resolves. SystemLogCapture
 * gathers log entries from its creation onward, and the tests count fallback lines in it.
 */
#include "UIFont.h"

#include "PangoTextContext.h"
#include "SystemLog.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>

using namespace platform;

namespace {

// A pango context of the test's own, with the toolkit's font options (metrics not hinted).
PangoContext* referenceContext(PangoFontMap* fontMap)
{
    // The context comes from the caller's font map, so the caller must unref both the context and
    // the map.
    PangoContext* context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    // The options can be destroyed at once because pango_cairo_context_set_font_options keeps its
    // own copy.
    cairo_font_options_destroy(options);
    return context;
}

// What pango itself loads for a description, independently of the toolkit's context.
PangoFontDescription* loadedFaceDescription(const PangoFontDescription* description)
{
    // A new font map per call means no font cached by the toolkit's shared context affects the
    // result.
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fontMap);
    PangoFont* font = pango_context_load_font(context, description);
    // The result is null when pango loads no font; otherwise the caller owns the description and
    // must free it.
    PangoFontDescription* loaded = font ? pango_font_describe(font) : nullptr;
    if (font)
        g_object_unref(font);
    g_object_unref(context);
    g_object_unref(fontMap);
    return loaded;
}

} // namespace

TEST(UIFontTest, ThemeFontsAreDrawnInTheLatoWeights)
{
    struct Case {
        const char* name;
        PangoWeight weight;
    };
    const Case cases[] = {
        { "AvenirNext-Regular", PANGO_WEIGHT_NORMAL },
        { "AvenirNext-Medium", PANGO_WEIGHT_MEDIUM },
        { "AvenirNext-DemiBold", PANGO_WEIGHT_SEMIBOLD },
    };
    // Capture starts before the loop, so the final check covers all three lookups.
    SystemLogCapture log;
    for (const Case& c : cases) {
        const auto font = UIFont::fontWithName_size(c.name, 17);
        // The requested name is kept as fontName even though the face drawn is Lato.
        EXPECT_EQ(font->fontName(), c.name);
        EXPECT_EQ(font->familyName(), "Lato");
        EXPECT_EQ(font->pointSize(), 17);
        PangoFontDescription* loaded = loadedFaceDescription(font->pangoFontDescription());
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(pango_font_description_get_family(loaded), "Lato") << c.name;
        EXPECT_EQ(pango_font_description_get_weight(loaded), c.weight) << c.name;
        pango_font_description_free(loaded);
    }
    EXPECT_FALSE(log.contains("No installed font")) << "the theme's fonts must not fall back";
}

TEST(UIFontTest, MissingFontFallsBackToTheDefaultSansWithOneLogLinePerName)
{
    SystemLogCapture log;
    // The same missing name at two sizes must log only once, as the count of the quoted name
    // checks below.
    const auto first = UIFont::fontWithName_size("MissingTestFace-Bold", 14);
    const auto again = UIFont::fontWithName_size("MissingTestFace-Bold", 20);
    const auto other = UIFont::fontWithName_size("MissingTestFamily", 14);

    EXPECT_EQ(first->familyName(), "DejaVu Sans");
    EXPECT_EQ(first->fontName(), "MissingTestFace-Bold");
    EXPECT_EQ(again->pointSize(), 20);
    // The fallback keeps the weight the name asked for.
    EXPECT_EQ(pango_font_description_get_weight(first->pangoFontDescription()), PANGO_WEIGHT_BOLD);
    EXPECT_EQ(pango_font_description_get_weight(other->pangoFontDescription()), PANGO_WEIGHT_NORMAL);
    EXPECT_EQ(log.count("\"MissingTestFace-Bold\""), 1u);
    EXPECT_EQ(log.count("\"MissingTestFamily\""), 1u);
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().category, "UIKit");

    // Installed families are found by their own names.
    EXPECT_EQ(UIFont::fontWithName_size("DejaVuSans-Bold", 12)->familyName(), "DejaVu Sans");
    EXPECT_EQ(UIFont::fontWithName_size("Lato-Semibold", 12)->familyName(), "Lato");
    // Two lines, one per distinct missing name; the installed names just above add none.
    EXPECT_EQ(log.count("No installed font"), 2u);
}

TEST(UIFontTest, TheSystemFontIsInterWhereInstalledElseTheDefaultSans)
{
    bool interInstalled = false;
    {
        // The lock is scoped to this block, so it is released before the UIFont calls below.
        auto lock = PangoTextContext::shared().lock();
        interInstalled = !PangoTextContext::shared().installedFamily("Inter").empty();
    }
    const std::string family = interInstalled ? "Inter" : "DejaVu Sans";
    const auto regular = UIFont::systemFontOfSize(17);
    const auto bold = UIFont::boldSystemFontOfSize(17);
    EXPECT_EQ(regular->familyName(), family);
    EXPECT_EQ(bold->familyName(), family);
    EXPECT_EQ(pango_font_description_get_weight(regular->pangoFontDescription()), PANGO_WEIGHT_NORMAL);
    EXPECT_EQ(pango_font_description_get_weight(bold->pangoFontDescription()), PANGO_WEIGHT_BOLD);
    // The theme keeps its own faces beside it.
    EXPECT_EQ(UIFont::fontWithName_size("AvenirNext-Regular", 17)->familyName(), "Lato");
    // And pango draws it in that family, not a substitute.
    PangoFontDescription* loaded = loadedFaceDescription(bold->pangoFontDescription());
    EXPECT_EQ(std::string(pango_font_description_get_family(loaded)), family);
    pango_font_description_free(loaded);
}

TEST(UIFontTest, LineHeightIsPangosLineHeightWithTheLineGapSharedOut)
{
    for (const auto& font : { UIFont::fontWithName_size("AvenirNext-Regular", 17), UIFont::systemFontOfSize(13) }) {
        PangoFontMap* fontMap = pango_cairo_font_map_new();
        PangoContext* context = referenceContext(fontMap);
        PangoFontMetrics* metrics = pango_context_get_metrics(context, font->pangoFontDescription(), nullptr);
        // Pango reports metrics in PANGO_SCALE units, so dividing by 1024 gives points: 20480
        // becomes 20.0.
        const double height = double(pango_font_metrics_get_height(metrics)) / PANGO_SCALE;
        const double ascent = double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
        pango_font_metrics_unref(metrics);
        g_object_unref(context);
        g_object_unref(fontMap);

        EXPECT_NEAR(font->lineHeight(), height, 0.01) << font->fontName();
        // Ascender minus the negative descender equals lineHeight, so pango's line gap is split
        // between the two rather than left out.
        EXPECT_NEAR(font->ascender() - font->descender(), font->lineHeight(), 1e-9);
        EXPECT_GE(font->ascender(), ascent - 0.01);
        EXPECT_LT(font->descender(), 0);
    }
}

TEST(UIFontTest, SizesOutsideReasonTakeTheDefaultOrTheLargest)
{
    struct Case {
        double size;
        double expected;
    };
    // Zero, negative, NaN and infinite sizes take the default of 12, a huge finite size is capped
    // at 4096, and the fractional 9.5 is kept unchanged.
    const Case cases[] = { { 0, 12 }, { -5, 12 }, { NAN, 12 }, { INFINITY, 12 }, { 1e9, 4096 }, { 9.5, 9.5 } };
    for (const Case& c : cases)
        EXPECT_EQ(UIFont::fontWithName_size("AvenirNext-Regular", c.size)->pointSize(), c.expected) << c.size;
    const auto font = UIFont::fontWithName_size("AvenirNext-Medium", 17);
    // A copy made with fontWithSize equals a fresh lookup of the same name at that size, and the
    // same size under another name is unequal.
    EXPECT_TRUE(*font->fontWithSize(13) == *UIFont::fontWithName_size("AvenirNext-Medium", 13));
    EXPECT_FALSE(*font == *UIFont::fontWithName_size("AvenirNext-Regular", 17));
}
