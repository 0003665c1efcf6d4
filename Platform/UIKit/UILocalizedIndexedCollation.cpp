/*
 * Each collation holds ICU's alphabetic index and collator for one locale, together with the
 * section list a table index shows. The constructor does all the ICU work once. It builds the
 * locale's index (adding English labels for other languages), turns each normally labelled bucket
 * into a section in bucket order, and sends every other bucket to a final "#" section.
 * sectionForString maps a name's bucket through that table, and compareString_toString orders
 * names with the collator, falling back to byte order. When ICU fails, "#" is the only section.
 */
#include "UILocalizedIndexedCollation.h"

#include "NSLocale.h"
#include "SystemLog.h"
#include "UIKitMainThread.h"

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>

namespace platform {

namespace {

// Title of the catch-all last section, which every list of titles here ends with.
constexpr const char* otherSectionTitle = "#";

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A tag that fails to parse, is bogus or has no language falls back to ICU's root locale.
icu::Locale localeFor(const std::string& identifier)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(identifier.c_str(), status);
    if (U_FAILURE(status) || locale.isBogus() || std::string(locale.getLanguage()).empty())
        return icu::Locale::getRoot();
    return locale;
}

} // namespace

struct UILocalizedIndexedCollation::Index {
    std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> immutable;
    std::unique_ptr<icu::Collator> collator;
};

std::shared_ptr<UILocalizedIndexedCollation> UILocalizedIndexedCollation::currentCollation()
{
    UIKIT_ASSERT_MAIN_THREAD();
    // Collations are cached per language for the life of the process. The map is unsynchronised,
    // hence the main-thread assertion.
    static std::map<std::string, std::shared_ptr<UILocalizedIndexedCollation>> made;
    // Only the first preferred language selects the collation, so changing later preferences
    // reuses the cached one.
    const std::string language = NSLocale::preferredLanguages().front();
    auto& collation = made[language];
    if (!collation)
        collation = collationForLocaleIdentifier(language);
    return collation;
}

std::shared_ptr<UILocalizedIndexedCollation> UILocalizedIndexedCollation::collationForLocaleIdentifier(
    const std::string& identifier)
{
    return std::shared_ptr<UILocalizedIndexedCollation>(new UILocalizedIndexedCollation(identifier));
}

UILocalizedIndexedCollation::UILocalizedIndexedCollation(std::string identifier)
    : m_localeIdentifier(std::move(identifier))
    , m_index(std::make_unique<Index>())
{
    const icu::Locale locale = localeFor(m_localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    icu::AlphabeticIndex index(locale, status);
    // Latin names are common in every language's lists (the platform's index shows A to Z after
    // a non-Latin alphabet too).
    if (U_SUCCESS(status) && std::string(locale.getLanguage()) != "en")
        index.addLabels(icu::Locale::getEnglish(), status);
    if (U_SUCCESS(status))
        m_index->immutable.reset(index.buildImmutableIndex(status));
    if (U_SUCCESS(status))
        m_index->collator.reset(icu::Collator::createInstance(locale, status));
    // On any failure the index is dropped and "#" is the only section, so sectionForString returns
    // 0 for every name. The collator is still used for comparing if it was made.
    if (U_FAILURE(status) || !m_index->immutable || !m_index->collator) {
        SystemLog::error("UIKit", "indexed collation unavailable for ", m_localeIdentifier, ": ", u_errorName(status));
        m_index->immutable.reset();
        m_sectionTitles = { otherSectionTitle };
        m_bucketSections.clear();
        return;
    }
    const auto& immutable = *m_index->immutable;
    const int32_t buckets = immutable.getBucketCount();
    // Every bucket starts at -1, meaning not yet given a section; negative counts from ICU give an
    // empty table.
    m_bucketSections.assign(size_t(std::max(0, buckets)), -1);
    for (int32_t b = 0; b < buckets; ++b) {
        const icu::AlphabeticIndex::Bucket* bucket = immutable.getBucket(b);
        // Only normally labelled buckets become sections, in ICU's bucket order. In English the A
        // to Z buckets become sections 0 to 25, and "#" becomes 26.
        if (bucket && bucket->getLabelType() == U_ALPHAINDEX_NORMAL) {
            m_bucketSections[size_t(b)] = int64_t(m_sectionTitles.size());
            m_sectionTitles.push_back(utf8(bucket->getLabel()));
        }
    }
    // Underflow, inflow and overflow buckets all go to the last section.
    const int64_t other = int64_t(m_sectionTitles.size());
    m_sectionTitles.push_back(otherSectionTitle);
    for (auto& section : m_bucketSections) {
        if (section < 0)
            section = other;
    }
}

UILocalizedIndexedCollation::~UILocalizedIndexedCollation() = default;

int64_t UILocalizedIndexedCollation::sectionForSectionIndexTitleAtIndex(int64_t index) const
{
    // Index titles and sections are the same list, so a valid index maps to itself and an
    // out-of-range one to section 0.
    if (index < 0 || size_t(index) >= m_sectionTitles.size())
        return 0;
    return index;
}

int64_t UILocalizedIndexedCollation::sectionForString(const std::string& name) const
{
    // The last section is always "#", so this is at least 0.
    const int64_t other = int64_t(m_sectionTitles.size()) - 1;
    if (!m_index->immutable)
        return other;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t bucket = m_index->immutable->getBucketIndex(icu::UnicodeString::fromUTF8(name), status);
    // A lookup failure or a bucket outside the table goes to "#".
    if (U_FAILURE(status) || bucket < 0 || size_t(bucket) >= m_bucketSections.size())
        return other;
    return m_bucketSections[size_t(bucket)];
}

int UILocalizedIndexedCollation::compareString_toString(const std::string& a, const std::string& b) const
{
    // Without a collator, names are ordered by std::string::compare, byte by byte.
    if (!m_index->collator)
        return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = m_index->collator->compareUTF8(a, b, status);
    if (U_FAILURE(status))
        return a.compare(b);
    // Reduces ICU's result to -1, 0 or 1.
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

} // namespace platform
