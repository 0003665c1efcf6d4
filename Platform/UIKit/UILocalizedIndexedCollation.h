#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The sections an indexed list is grouped into for the user's language, and the order of names
// inside them, as the platform's localised indexed collation gives them: ICU's alphabetic index
// of the locale (A to Z in English; the kana rows in Japanese, after the Latin letters) with one
// last section "#" for every name that starts with no letter of it (digits, symbols, other
// scripts), and ICU's collator of the locale for sorting. Section index titles are the section
// titles. Main thread only.
class UILocalizedIndexedCollation {
public:
    // The collation of the user's first preferred language (NSLocale), made once per language.
    static std::shared_ptr<UILocalizedIndexedCollation> currentCollation();
    // The collation of a locale identifier ("en", "de-AT", "ja"); an identifier ICU cannot use
    // gives the root locale's (A to Z).
    static std::shared_ptr<UILocalizedIndexedCollation> collationForLocaleIdentifier(const std::string& identifier);
    ~UILocalizedIndexedCollation();

    const std::string& localeIdentifier() const { return m_localeIdentifier; }
    const std::vector<std::string>& sectionTitles() const { return m_sectionTitles; }
    const std::vector<std::string>& sectionIndexTitles() const { return m_sectionTitles; }
    // The section an index title at that position leads to (the same position here).
    int64_t sectionForSectionIndexTitleAtIndex(int64_t index) const;

    // The section a name belongs to (never out of range: the last, "#", takes the rest).
    int64_t sectionForString(const std::string& name) const;
    // The collator's order of two names: negative, 0 or positive.
    int compareString_toString(const std::string& a, const std::string& b) const;

    // The platform's selector-based forms: the name is what `name` gives for the object.
    template <typename T, typename Name>
    int64_t sectionForObject_collationStringSelector(const T& object, Name&& name) const
    {
        return sectionForString(name(object));
    }
    // A copy sorted by the names; objects whose names collate equal keep their order.
    template <typename T, typename Name>
    std::vector<T> sortedArrayFromArray_collationStringSelector(std::vector<T> objects, Name&& name) const
    {
        std::stable_sort(objects.begin(), objects.end(),
            [&](const T& a, const T& b) { return compareString_toString(name(a), name(b)) < 0; });
        return objects;
    }

private:
    explicit UILocalizedIndexedCollation(std::string identifier);

    std::string m_localeIdentifier;
    std::vector<std::string> m_sectionTitles;
    // For each bucket of ICU's index, the section it goes to.
    std::vector<int64_t> m_bucketSections;
    // ICU's immutable index and collator (opaque here to keep ICU out of the header).
    struct Index;
    std::unique_ptr<Index> m_index;
};

} // namespace platform
