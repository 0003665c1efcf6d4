/*
 * Shows the model's tag names as an indexed, locale-sorted list, each row with the tag's photo
 * count, and pushes a thumbnail grid of that tag's photos when a row is chosen. The tag list is
 * taken once from the model's tag counts when the page is built, while counts are read again from
 * the model whenever a cell is drawn. viewDidLoad adds the section index after a delay and caches
 * the popover size that viewWillAppear applies.
 */
#include "FlickrTagListViewController.h"

#include "DispatchQueue.h"
#include "ExternalDataSource.h"
#include "ExternalGridViewController.h"
#include "FlickrDataModel.h"
#include "FlickrIndexableTag.h"
#include "FlickrSelectionController.h"
#include "MenuManager.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "QMGroupedTableViewCell.h"
#include "QMUIAppearance.h"
#include "SystemLog.h"
#include "UILabel.h"
#include "UINavigationItem.h"
#include "UIViewControllerPopoverSizing.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

using namespace platform;

std::vector<std::string> FlickrTagListViewController::sortedTags(std::vector<std::string> tags)
{
    // Empty tags are dropped before sorting, so they never get a row.
    std::erase_if(tags, [](const std::string& tag) { return tag.empty(); });
    const auto languages = NSLocale::preferredLanguages();
    // The user's first preferred language picks the collation rules; with no language listed,
    // English is used.
    const icu::Locale locale = icu::Locale::createCanonical(languages.empty() ? "en" : languages.front().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a collator the list still comes back, sorted by raw bytes.
    if (U_FAILURE(status) || !collator) {
        SystemLog::error("flickr", "no collation for the tag list: ", u_errorName(status));
        std::sort(tags.begin(), tags.end());
        return tags;
    }
    // Secondary strength: letters and accents count, case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    // Sort keys once a tag, then byte comparisons: far cheaper than a collator comparison a pair.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(tags.size());
    std::vector<uint8_t> buffer(256);
    for (size_t i = 0; i < tags.size(); ++i) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(tags[i]);
        // Sort keys are written into one reused buffer; if the reported length is larger than the
        // buffer, the buffer grows to that length and the key is made again, so a 300-byte key
        // grows it from 256 to 300 once.
        int32_t length = collator->getSortKey(text, buffer.data(), int32_t(buffer.size()));
        if (length > int32_t(buffer.size())) {
            buffer.resize(size_t(length));
            length = collator->getSortKey(text, buffer.data(), int32_t(buffer.size()));
        }
        // A non-positive length gives an empty key, so that tag sorts first.
        keys.emplace_back(std::string(reinterpret_cast<const char*>(buffer.data()), size_t(std::max(length, 0))), i);
    }
    // The sort is stable, so tags with equal keys, such as "Beach" and "beach" at this strength,
    // keep the order the model gave them.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(tags.size());
    for (const auto& [key, i] : keys)
        sorted.push_back(std::move(tags[i]));
    return sorted;
}

std::shared_ptr<FlickrTagListViewController> FlickrTagListViewController::initWithModel_fullsizeFetcher(
    std::shared_ptr<FlickrDataModel> model, std::shared_ptr<FullsizeFetcher> fetcher)
{
    auto page = std::make_shared<FlickrTagListViewController>(UITableViewStyle::Grouped);
    page->connectTable();
    page->m_model = std::move(model);
    page->m_fullsizeFetcher = std::move(fetcher);
    std::vector<std::string> tags;
    // A null model gives an empty tag list here; the cell and selection methods still expect a
    // model.
    if (page->m_model) {
        tags.reserve(page->m_model->tagCounts().size());
        for (const auto& [tag, count] : page->m_model->tagCounts())
            tags.push_back(tag);
    }
    std::vector<std::shared_ptr<Indexable>> items;
    for (auto& tag : sortedTags(std::move(tags)))
        items.push_back(FlickrIndexableTag::initWithTag(std::move(tag)));
    // Each tag is wrapped as an indexable item, in sorted order, for the indexed table base class.
    page->setupIndexedObjects(items);
    page->qmTableView()->setSeparatorStyle(UITableViewCellSeparatorStyle::None);
    return page;
}

FlickrTagListViewController::FlickrTagListViewController(UITableViewStyle style)
    : QMIndexedTableViewController(style)
{
}

void FlickrTagListViewController::viewDidLoad()
{
    QMIndexedTableViewController::viewDidLoad();
    navigationItem()->setTitle(NSLocalizedString("Tags"));
    qmTableView()->reloadData();
    std::weak_ptr<FlickrTagListViewController> weak
        = std::static_pointer_cast<FlickrTagListViewController>(shared_from_this());
    // The section index is built indexViewDelay after the view loads; a page freed before then
    // skips it through the weak pointer.
    DispatchQueue::mainQueue().asyncAfter(indexViewDelay, [weak] {
        if (auto self = weak.lock())
            self->setupIndexView();
    });
    // The size measured here is what viewWillAppear applies later under the same popoverSizeName,
    // with 320 as the default.
    UIViewControllerPopoverSizing::measureAndCacheViewSizeUsingName_resizeIfNecessary_forceShrinking(*this, popoverSizeName,
                                                                                                     true, false);
}

void FlickrTagListViewController::viewWillAppear(bool animated)
{
    QMIndexedTableViewController::viewWillAppear(animated);
    UIViewControllerPopoverSizing::setPopoverSizeFromCacheUsingName_withDefaultLength_forceShrinking(*this, popoverSizeName,
                                                                                                     320, false);
}

CGFloat FlickrTagListViewController::tableView_heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return QMUIAppearance::groupCellHeight();
}

std::shared_ptr<UITableViewCell> FlickrTagListViewController::tableView_cellForRowAtIndexPath(UITableView& tableView,
                                                                                             NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<QMGroupedTableViewCell>(tableView.dequeueReusableCellWithIdentifier(tagCellIdentifier));
    if (!cell)
        cell = QMGroupedTableViewCell::initWithStyle_reuseIdentifier(UITableViewCellStyle::Subtitle, tagCellIdentifier);
    cell->configureGroupPositionAtIndexPath_withTableView(indexPath, tableView);
    QMUIAppearance::setTextOnlyLayoutForCell(*cell);
    // A row whose item is not a tag shows an empty title.
    auto item = std::dynamic_pointer_cast<FlickrIndexableTag>(tableItemForIndexPath(indexPath));
    const std::string tag = item ? item->tag() : std::string();
    cell->textLabel()->setText(tag);
    cell->textLabel()->setShowsDataText(true);
    const auto& counts = m_model->tagCounts();
    const auto found = counts.find(tag);
    cell->detailTextLabel()->setText(
        found == counts.end() ? std::string() : FlickrSelectionController::photoCountText(uint64_t(std::max<int64_t>(0, found->second))));
    return cell;
}

void FlickrTagListViewController::tableView_didSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath)
{
    std::weak_ptr<UITableView> table = std::static_pointer_cast<UITableView>(tableView.shared_from_this());
    // The same delayed deselection as on the root page: the highlight fades after
    // deselectionDelay, and the table is held weakly.
    DispatchQueue::mainQueue().asyncAfter(deselectionDelay, [table, indexPath] {
        if (auto view = table.lock())
            view->deselectRowAtIndexPath_animated(indexPath, true);
    });
    auto item = std::dynamic_pointer_cast<FlickrIndexableTag>(tableItemForIndexPath(indexPath));
    auto menu = menuManager();
    if (!item || !menu)
        return;
    const std::string tag = item->tag();
    // The data source is made once, here at selection, and the pushed block reuses that same
    // object each time the menu runs it; when the model returns no source, nothing is pushed.
    auto source = m_model->datasourceForTag_fullsizeFetcher(tag, m_fullsizeFetcher);
    if (!source)
        return;
    menu->pushUsingBlock([source, tag]() -> std::shared_ptr<UIViewController> {
        auto grid = ExternalGridViewController::initWithDataSource_title(source, tag);
        grid->setMenuTitle("Flickr: " + tag);
        return grid;
    });
}
