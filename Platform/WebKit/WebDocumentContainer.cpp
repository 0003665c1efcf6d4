/*
 * Implements litehtml's document container for one page of a UIWebView, with pango for fonts and
 * text, cairo for drawing and curl for address resolution. load first measures the page's element
 * nesting, using a tag scan and then a gumbo parse whose blocks an arena owns. Only when the depth
 * is within the limit does it replace the litehtml document and clear the page's caches. A caller
 * then runs render(width) before draw or height give a laid-out page. litehtml calls back into the
 * overrides during building, layout and drawing: images it asks for go to the view once per
 * address and come back through setImage, and a clicked link is held until tap hands it to the
 * view.
 */
#include "WebDocumentContainer.h"

#include "URLScheme.h"

#include "Image.h"
#include "NSLocale.h"
#include "PangoTextContext.h"
#include "UIViewRenderer.h"
#include "UIWebView.h"

#include "NetworkErrors.h"
#include "SystemLog.h"

#include <cairo.h>
#include <curl/curl.h>
#include <gumbo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <strings.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The defaults every page starts from: block elements, headings, lists, links and the elements
// that show nothing. Pages style the rest themselves.
constexpr const char* masterStyleSheet = R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4,
h5, h6, noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article,
main, aside, figure, figcaption { display: block; }
head, script, style, title, link, meta, noscript, template, iframe, object, embed { display: none; }
html { background-color: white; }
body { margin: 8px; color: black; font-family: sans-serif; font-size: 16px; line-height: 1.3; }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: .75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: .83em 0; font-weight: bold; }
h4, h5, h6 { margin: 1.12em 0; font-weight: bold; }
p, blockquote, ul, ol, dl, fieldset, pre { margin: 1em 0; }
b, strong { font-weight: bold; }
i, em, cite, var { font-style: italic; }
pre, tt, code, kbd, samp { font-family: monospace; }
pre { white-space: pre; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
li { display: list-item; }
img { display: inline-block; }
a:link, a { color: #0066cc; text-decoration: underline; }
center { text-align: center; }
br { display: block; }
table { display: table; border-spacing: 2px; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
th { font-weight: bold; }
)";

// Every block the parser takes, so that a parse is freed without gumbo_destroy_output, which
// recurses once for each level of nesting.
struct ParseArena {
    // Every live block of the current parse, so the destructor can free the whole tree at once
    // without walking it.
    std::unordered_set<void*> blocks;
    ~ParseArena()
    {
        for (void* block : blocks)
            std::free(block);
    }
    // A zero-byte request is raised to one byte so that malloc gives a real, distinct pointer to
    // record instead of one that could be null and trip the abort.
    static void* allocate(void* arena, size_t size)
    {
        void* block = std::malloc(size ? size : 1);
        if (!block)
            std::abort(); // gumbo has no way to fail an allocation
        static_cast<ParseArena*>(arena)->blocks.insert(block);
        return block;
    }
    // Only blocks this arena recorded are freed, and each is erased from the set first, so the
    // destructor never frees it a second time; null or unknown pointers are ignored.
    static void deallocate(void* arena, void* block)
    {
        if (block && static_cast<ParseArena*>(arena)->blocks.erase(block))
            std::free(block);
    }
};

// Exact, case-sensitive match by linear search; callers pass names already lowered.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The nesting a page's tags ask for, read from the tags alone: end tags close the nearest open
// element of their name, a few elements close one of their own kind. Gumbo checks the scope of
// the open elements on every tag, which takes time in proportion to the depth, so a page of
// thousands of open tags is refused here, before gumbo sees it. Stops counting past `limit`.
size_t tagDepth(std::string_view html, size_t limit)
{
    // Stack of lowered names of the elements still open, innermost last.
    std::vector<std::string> open;
    size_t deepest = 0;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        // A comment is skipped whole; one with no "-->" runs to the end, so scanning stops there.
        if (html.substr(i, 4) == "<!--") {
            i = html.find("-->", i + 4);
            if (i == std::string_view::npos)
                break;
            i += 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        size_t j = i + 1 + (closing ? 1 : 0);
        std::string name;
        // The name is the run of letters and digits after "<" or "</", lowered: "<H1 class=x>"
        // gives "h1", while "< p>" gives an empty name.
        while (j < html.size() && std::isalnum(static_cast<unsigned char>(html[j])))
            name.push_back(char(std::tolower(static_cast<unsigned char>(html[j++]))));
        const size_t end = html.find('>', j);
        // Text such as "a < b", or a tag with no closing ">", is not a tag: only the "<" is
        // stepped past.
        if (name.empty() || end == std::string_view::npos) {
            ++i;
            continue;
        }
        i = end + 1;
        // An end tag closes the nearest open element of its name and everything above it: with
        // [div, p, b] open, "</p>" leaves [div]. An end tag with no open match is ignored.
        if (closing) {
            auto match = std::find(open.rbegin(), open.rend(), name);
            if (match != open.rend())
                open.erase(std::prev(match.base()), open.end());
            continue;
        }
        // Void elements never stay open, so they add no depth.
        if (isOneOf(name, { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                            "source", "track", "wbr", "keygen" }))
            continue;
        // "<li>a<li>b" keeps one li open rather than two, but only when the same name is on top of
        // the stack.
        if (!open.empty() && open.back() == name && isOneOf(name, { "p", "li", "dt", "dd", "option", "tr", "td", "th" }))
            open.pop_back();
        open.push_back(name);
        deepest = std::max(deepest, open.size());
        // Once past the limit the exact depth no longer matters to the caller, so the scan stops
        // early.
        if (deepest > limit)
            return deepest;
        // Inside raw-text elements, markup is text. The scan jumps to the next "</" followed by
        // the element's name, compared case-insensitively, and the end tag found there pops the
        // element on the next pass. With no end tag, nothing after it can open anything.
        if (isOneOf(name, { "script", "style", "textarea", "title", "xmp" })) {
            // Raw text up to the element's end tag.
            size_t close = i;
            while ((close = html.find("</", close)) != std::string_view::npos
                   && strncasecmp(html.data() + close + 2, name.c_str(),
                                  std::min(name.size(), html.size() - close - 2)) != 0)
                close += 2;
            if (close == std::string_view::npos)
                break;
            i = close;
        }
    }
    return deepest;
}

// Only document, element and template nodes have child vectors; text, comment and other nodes give
// null.
const GumboVector* childrenOf(const GumboNode* node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// litehtml channels run 0 to 255 and cairo's run 0 to 1: a red of 204 becomes 0.8.
void setColor(cairo_t* cr, const litehtml::web_color& color)
{
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

} // namespace

// The handle litehtml keeps for a font. The description is owned here and freed only by
// delete_font, and the ascent lets draw_text put the layout's baseline where litehtml expects it.
struct WebDocumentContainer::Font {
    PangoFontDescription* description = nullptr;
    unsigned decoration = 0;
    int ascent = 0;
};

WebDocumentContainer::WebDocumentContainer(UIWebView& view)
    : m_view(view)
{
    // Loaded once into the context that every document created by load shares.
    m_context.load_master_stylesheet(masterStyleSheet);
}

// The body runs before any member is destroyed, so the document's calls into delete_font still
// find the container whole.
WebDocumentContainer::~WebDocumentContainer()
{
    // Fonts are freed by the document through delete_font.
    m_document.reset();
}

size_t WebDocumentContainer::elementDepth(const std::string& html)
{
    // The cheap scan comes first, and a page it already finds too deep is never parsed.
    if (const size_t depth = tagDepth(html, maximumElementDepth); depth > maximumElementDepth)
        return depth;
    // The tags may still nest deeper than they look (misnested tables and formatting elements):
    // the parser's own tree, walked without recursion, has the last word.
    ParseArena arena;
    // The arena hooks route every gumbo allocation through ParseArena, and max_errors of 0 keeps
    // gumbo from recording parse errors the depth count has no use for.
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = &arena;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // A failed parse reports depth 0, which load accepts.
    if (!output || !output->document)
        return 0;
    size_t deepest = 0;
    // Explicit stack of node and depth, with the document at 0: in "<html><body><p>", p is at
    // depth 3.
    std::vector<std::pair<const GumboNode*, size_t>> pending { { output->document, 0 } };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const GumboVector* children = childrenOf(node)) {
            for (unsigned i = 0; i < children->length; ++i) {
                auto* child = static_cast<const GumboNode*>(children->data[i]);
                // Only element and template children add a level; text and comments never raise
                // the depth.
                if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
                    pending.emplace_back(child, depth + 1);
            }
        }
    }
    return deepest; // the arena frees the parse
}

// The depth check runs before any member is touched, so a refused page leaves the previous
// document, address and caches exactly as they were.
std::optional<Error> WebDocumentContainer::load(const std::string& html, const std::string& baseURL)
{
    if (elementDepth(html) > maximumElementDepth) {
        SystemLog::error("WebView", "a page nested too deeply was not shown");
        return Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData,
                           "The page is too deeply nested to be shown.");
    }
    // The resolution cache, title, images and request marks all belong to the old page; clearing
    // m_requested lets the new page ask for its images again.
    m_baseURL = baseURL;
    m_resolved.clear();
    m_title.clear();
    m_images.clear();
    m_requested.clear();
    // Building the document calls back into this container (fonts, images, caption, base address),
    // so the new address and empty caches must be in place first.
    m_document = litehtml::document::createFromString(html.c_str(), this, &m_context);
    // Zero until render lays the new document out.
    m_width = 0;
    return std::nullopt;
}

void WebDocumentContainer::render(int width)
{
    if (!m_document)
        return;
    // A width of 0 or less becomes 1, so litehtml never lays out at a non-positive width.
    m_width = std::max(width, 1);
    m_document->render(m_width);
}

void WebDocumentContainer::draw(cairo_t* cr, int x, int y, int width, int height)
{
    if (!m_document)
        return;
    // litehtml draws the document at origin 0,0 and uses this rectangle to decide what to paint.
    litehtml::position clip(x, y, width, height);
    // The cairo context travels as litehtml's opaque hdc and comes back to draw_text,
    // draw_background and the other draw callbacks, which cast it back.
    m_document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
}

int WebDocumentContainer::height() const
{
    return m_document ? m_document->height() : 0;
}

std::string WebDocumentContainer::resolveReference(const std::string& reference, const std::string& baseURL)
{
    // An href may be surrounded by spaces.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    // Leading and trailing HTML whitespace is trimmed: "  page.html\n" becomes "page.html".
    size_t first = 0, last = reference.size();
    while (first < last && isSpace(reference[first]))
        ++first;
    while (last > first && isSpace(reference[last - 1]))
        --last;
    const std::string trimmed = reference.substr(first, last - first);
    // curl takes C strings, so an embedded NUL would cut the reference short; such a reference
    // resolves to nothing.
    if (trimmed.find('\0') != std::string::npos)
        return {};
    // curl_url refuses addresses such as "mailto:x" or "tutorialslides:" that have no "//": an
    // address with a scheme is taken as written.
    if (!urlScheme(trimmed).empty())
        return trimmed;
    // A relative reference cannot be resolved without a usable base.
    if (baseURL.empty() || baseURL.find('\0') != std::string::npos)
        return {};
    // curl_url drops the base's last segment for a bare fragment.
    if (trimmed.starts_with('#'))
        return baseURL.substr(0, baseURL.find('#')) + trimmed;
    // The handle is released by the unique_ptr on every return below.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    char* resolved = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK
        || curl_url_set(handle.get(), CURLUPART_URL, trimmed.c_str(), CURLU_URLENCODE) != CURLUE_OK
        || curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved)
        return {};
    // curl owns the returned buffer, so it is copied and then freed with curl_free.
    std::string result(resolved);
    curl_free(resolved);
    return result;
}

std::string WebDocumentContainer::resolve(const std::string& url) const
{
    // Layout and drawing ask for the same images again and again.
    auto it = m_resolved.find(url);
    // Empty results are cached too, so an unresolvable reference is not retried within the page.
    if (it == m_resolved.end())
        it = m_resolved.emplace(url, resolveReference(url, m_baseURL)).first;
    return it->second;
}

void WebDocumentContainer::setImage(const std::string& url, std::shared_ptr<Image> image)
{
    // Keyed by resolved address, so the key must match what resolve produced in load_image. A null
    // image is kept and treated as absent, and nothing is re-laid out until the next render.
    m_images[url] = std::move(image);
}

bool WebDocumentContainer::tap(int x, int y)
{
    if (!m_document)
        return false;
    // Following the link can replace the document, so it waits until litehtml has finished with
    // the click; the document itself is kept until then.
    const litehtml::document::ptr document = m_document;
    // A down and an up at the same point make a click. m_clickedLink is cleared between them, so
    // only a link chosen by this up is followed.
    litehtml::position::vector redraw;
    document->on_lbutton_down(x, y, x, y, redraw);
    m_clickedLink.reset();
    const bool changed = document->on_lbutton_up(x, y, x, y, redraw);
    // The link is taken out before the view is called, so a load the view starts begins with no
    // pending link.
    if (auto link = std::exchange(m_clickedLink, std::nullopt))
        m_view.anchorClicked(*link);
    return changed;
}

litehtml::uint_ptr WebDocumentContainer::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                                     litehtml::font_style italic, unsigned int decoration,
                                                     litehtml::font_metrics* fm)
{
    // The shared pango context is locked for the whole creation, metrics query included.
    auto lock = PangoTextContext::shared().lock();
    auto* font = new Font;
    font->description = pango_font_description_new();
    // The first family of the list that fontconfig knows, else sans.
    std::string family = "Sans";
    std::string names = faceName ? faceName : "";
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\''; }), name.end());
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name == "sans-serif" || name == "serif" || name == "monospace") {
            family = name == "sans-serif" ? "Sans" : name == "serif" ? "Serif" : "Monospace";
            break;
        }
        std::string installed = PangoTextContext::shared().installedFamily(name);
        if (!installed.empty()) {
            family = installed;
            break;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    pango_font_description_set_family(font->description, family.c_str());
    // Absolute size in pango units; a size of 0 or less becomes 1 point.
    pango_font_description_set_absolute_size(font->description, std::max(size, 1) * PANGO_SCALE);
    // Weights are clamped into 100 to 1000, so 50 becomes 100.
    pango_font_description_set_weight(font->description, PangoWeight(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(font->description,
                                     italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    font->decoration = decoration;
    PangoFontMetrics* metrics = pango_context_get_metrics(PangoTextContext::shared().context(), font->description, nullptr);
    // Metrics arrive in pango units (1024 per point) and are rounded up: an ascent of 12800 units,
    // 12.5 points, becomes 13.
    font->ascent = int(std::ceil(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE)));
    const int descent = int(std::ceil(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE)));
    pango_font_metrics_unref(metrics);
    if (fm) {
        fm->ascent = font->ascent;
        fm->descent = descent;
        fm->height = font->ascent + descent;
        // x-height is estimated as half the ascent, never below 1.
        fm->x_height = std::max(1, font->ascent / 2);
        // For underlined text litehtml also hands space runs to draw_text, which draws the
        // underline under them too.
        fm->draw_spaces = (decoration & litehtml::font_decoration_underline) != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(font);
}

void WebDocumentContainer::delete_font(litehtml::uint_ptr hFont)
{
    // Null handles are ignored.
    auto* font = reinterpret_cast<Font*>(hFont);
    if (!font)
        return;
    pango_font_description_free(font->description);
    delete font;
}

// A fresh layout is made for each measure; the width is rounded up to whole points, so 40.2 points
// gives 41, and a null font or text measures 0.
int WebDocumentContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont)
{
    auto* font = reinterpret_cast<Font*>(hFont);
    if (!font || !text)
        return 0;
    auto lock = PangoTextContext::shared().lock();
    PangoLayout* layout = pango_layout_new(PangoTextContext::shared().context());
    pango_layout_set_font_description(layout, font->description);
    pango_layout_set_text(layout, text, -1);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    g_object_unref(layout);
    return int(std::ceil(width / double(PANGO_SCALE)));
}

void WebDocumentContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                                     litehtml::web_color color, const litehtml::position& pos)
{
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    auto* font = reinterpret_cast<Font*>(hFont);
    if (!cr || !font || !text)
        return;
    auto lock = PangoTextContext::shared().lock();
    PangoLayout* layout = pango_layout_new(PangoTextContext::shared().context());
    pango_layout_set_font_description(layout, font->description);
    pango_layout_set_text(layout, text, -1);
    // Integer division truncates the baseline to whole points.
    const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
    cairo_save(cr);
    setColor(cr, color);
    // litehtml places the box from the font's ascent; the layout's own baseline lines it up.
    cairo_move_to(cr, pos.x, pos.y + font->ascent - baseline);
    pango_cairo_show_layout(cr, layout);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    // The underline is one point thick, 1.5 below the baseline, and as long as the laid-out text.
    if (font->decoration & litehtml::font_decoration_underline) {
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, pos.x, pos.y + font->ascent + 1.5);
        cairo_line_to(cr, pos.x + width / double(PANGO_SCALE), pos.y + font->ascent + 1.5);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    g_object_unref(layout);
}

// Every marker is drawn as a filled disc, whatever the list style, with radius half the marker's
// width (at least 1), centred vertically in its box.
void WebDocumentContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker)
{
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    cairo_save(cr);
    setColor(cr, marker.color);
    const double r = std::max(1.0, marker.pos.width / 2.0);
    cairo_arc(cr, marker.pos.x + r, marker.pos.y + marker.pos.height / 2.0, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Each resolved address is asked of the view once per page; m_requested remembers the addresses
// already asked for.
void WebDocumentContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool)
{
    if (!src || !*src)
        return;
    const std::string url = resolve(src);
    if (m_requested[url])
        return;
    m_requested[url] = true;
    m_view.requestImage(url);
}

void WebDocumentContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz)
{
    // Unknown, missing or null images measure 0 by 0.
    sz.width = sz.height = 0;
    if (!src)
        return;
    auto it = m_images.find(resolve(src));
    if (it == m_images.end() || !it->second)
        return;
    // Pixels are divided by the image's scale, never below 1: 200 by 100 pixels at scale 2 gives
    // 100 by 50 points.
    const double scale = std::max(it->second->scale(), 1.0);
    sz.width = int(std::lround(it->second->pixelWidth() / scale));
    sz.height = int(std::lround(it->second->pixelHeight() / scale));
}

// Colour and image are both clipped to the clip box, and the save and restore keep that clip from
// reaching later drawing.
void WebDocumentContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg)
{
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    cairo_save(cr);
    cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
    cairo_clip(cr);
    if (bg.color.alpha > 0) {
        setColor(cr, bg.color);
        cairo_paint(cr);
    }
    if (!bg.image.empty()) {
        auto it = m_images.find(resolve(bg.image));
        // The image is drawn once at its position and size; an image not yet delivered, or with an
        // empty size, leaves only the colour.
        if (it != m_images.end() && it->second && bg.image_size.width > 0 && bg.image_size.height > 0) {
            UIViewRenderer::drawImage(cr, *it->second,
                                      CGRectMake(bg.position_x, bg.position_y, bg.image_size.width, bg.image_size.height));
        }
    }
    cairo_restore(cr);
}

// Each side is one straight stroke drawn half its width inside the box, so the stroke stays within
// it: a 4-point top border at y 10 is stroked at y 12 and covers 10 to 14. Sides of width 0, none
// or hidden are skipped, and every other style is drawn solid.
void WebDocumentContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                        const litehtml::position& box, bool)
{
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    auto side = [cr](const litehtml::border& border, double x0, double y0, double x1, double y1) {
        if (border.width <= 0 || border.style == litehtml::border_style_none || border.style == litehtml::border_style_hidden)
            return;
        setColor(cr, border.color);
        cairo_set_line_width(cr, border.width);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    };
    cairo_save(cr);
    side(borders.top, box.left(), box.top() + borders.top.width / 2.0, box.right(), box.top() + borders.top.width / 2.0);
    side(borders.bottom, box.left(), box.bottom() - borders.bottom.width / 2.0, box.right(),
         box.bottom() - borders.bottom.width / 2.0);
    side(borders.left, box.left() + borders.left.width / 2.0, box.top(), box.left() + borders.left.width / 2.0,
         box.bottom());
    side(borders.right, box.right() - borders.right.width / 2.0, box.top(), box.right() - borders.right.width / 2.0,
         box.bottom());
    cairo_restore(cr);
}

void WebDocumentContainer::set_caption(const litehtml::tchar_t* caption)
{
    // A null caption gives an empty title.
    m_title = caption ? caption : "";
}

void WebDocumentContainer::set_base_url(const litehtml::tchar_t* base_url)
{
    // A <base> address is itself resolved against the current base, and results cached under the
    // old base are then dropped; an empty one is ignored.
    if (base_url && *base_url) {
        m_baseURL = resolve(base_url);
        m_resolved.clear();
    }
}

// Only records the link; tap hands it to the view after litehtml has finished with the click.
void WebDocumentContainer::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&)
{
    if (!url || !*url)
        return;
    // Length is checked before resolving, so an oversized href never reaches curl.
    if (std::char_traits<char>::length(url) > maximumLinkBytes) {
        SystemLog::notice("WebView", "a link longer than 64 KiB was not followed");
        return;
    }
    const std::string absolute = resolve(url);
    if (absolute.empty()) {
        SystemLog::notice("WebView", "a link that does not resolve to an address was not followed");
        return;
    }
    m_clickedLink = absolute;
}

void WebDocumentContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt)
{
    // Byte by byte with std::toupper and std::tolower; other transforms leave the text as written.
    if (tt == litehtml::text_transform_uppercase)
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    else if (tt == litehtml::text_transform_lowercase)
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
}

void WebDocumentContainer::set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool)
{
    // Only the nesting of clips is counted; del_clip never takes it below zero.
    ++m_clipDepth;
}

void WebDocumentContainer::del_clip()
{
    if (m_clipDepth > 0)
        --m_clipDepth;
}

void WebDocumentContainer::get_client_rect(litehtml::position& client) const
{
    // The view's bounds, truncated to whole points, are the page's client area.
    const CGRect bounds = m_view.bounds();
    client = litehtml::position(0, 0, int(bounds.size.width), int(bounds.size.height));
}

void WebDocumentContainer::get_media_features(litehtml::media_features& media) const
{
    const CGRect bounds = m_view.bounds();
    // Media queries see a screen the size of the view, with 8 bits per colour and 96 dpi.
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = int(bounds.size.width);
    media.height = media.device_height = int(bounds.size.height);
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
}

void WebDocumentContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const
{
    const auto languages = NSLocale::preferredLanguages();
    // The first preferred language, or "en" when there is none; no culture is reported.
    const std::string identifier = languages.empty() ? "en" : languages.front();
    language = NSLocale::languageCodeForLocaleIdentifier(identifier);
    culture.clear();
}

} // namespace platform
