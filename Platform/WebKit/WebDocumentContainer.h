#pragma once

#include "Error.h"

#include <litehtml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

typedef struct _cairo cairo_t;

namespace platform {

class Image;
class UIWebView;

// What litehtml asks of its host, answered with pango (fonts, text) and cairo (boxes, images):
// one page of a UIWebView. Sizes are points. Main thread.
class WebDocumentContainer final : public litehtml::document_container {
public:
    explicit WebDocumentContainer(UIWebView& view);
    ~WebDocumentContainer();

    // Elements nested deeper than this fail the page: litehtml builds, lays out and draws its
    // tree recursively. Pages people write stay far below it.
    static constexpr size_t maximumElementDepth = 256;
    // An href longer than this is not followed.
    static constexpr size_t maximumLinkBytes = 64 * 1024;

    // Replaces the page; an error, with the page shown before kept, when the HTML cannot be shown.
    std::optional<platform::Error> load(const std::string& html, const std::string& baseURL);
    bool hasDocument() const { return m_document != nullptr; }
    void render(int width);
    void draw(cairo_t* cr, int x, int y, int width, int height);
    int height() const;
    // A reference made absolute against the page: one with a scheme as written, a relative one
    // resolved against the page's address; empty when it cannot be.
    std::string resolve(const std::string& url) const;
    static std::string resolveReference(const std::string& reference, const std::string& baseURL);

    // How deeply the HTML parser nests elements in the page, found without recursion.
    static size_t elementDepth(const std::string& html);
    void setImage(const std::string& url, std::shared_ptr<Image> image);
    // Passes a tap to the page; true when it hit a link (on_anchor_click ran).
    bool tap(int x, int y);
    const std::string& title() const { return m_title; }

    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr hFont) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override { return pt; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t* base_url) override;
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override { }
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor(const litehtml::tchar_t*) override { }
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    // Style sheets from outside are not fetched: the page's own <style> and the master sheet.
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override { }
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override
    {
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

private:
    struct Font;
    UIWebView& m_view;
    litehtml::context m_context;
    litehtml::document::ptr m_document;
    // The link a click landed on, followed once litehtml has finished with the click.
    std::optional<std::string> m_clickedLink;
    std::string m_baseURL;
    mutable std::map<std::string, std::string> m_resolved;
    std::string m_title;
    int m_width = 0;
    std::map<std::string, std::shared_ptr<Image>> m_images;
    std::map<std::string, bool> m_requested;
    int m_clipDepth = 0;
};

} // namespace platform
