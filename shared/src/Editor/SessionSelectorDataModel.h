#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SavedSession;

// The rows of the saved-session list and the sessions marked for deletion. A row marked goes to
// the end of the marked list at once (so the table can animate it away), and deleteSelected later
// hands each marked session to the deletion callback. Every available item is in exactly one of
// the two lists, and the shown list keeps the available order. Main thread only, but for the
// section identifier.
class SessionSelectorDataModel {
public:
    using Item = std::shared_ptr<SavedSession>;
    using DeletionCallback = std::function<void(const Item& item)>;

    static std::shared_ptr<SessionSelectorDataModel> initWithAvailableItems(std::vector<Item> items);

    // Moves the shown item at the index to the end of the marked ones; an index past the shown
    // list changes nothing.
    void selectIndexForDeletion(size_t index);
    // The deletion callback for every marked item in marking order; then none is marked and the
    // available items are those shown.
    void deleteSelected();

    const std::vector<Item>& notSelectedForDeletion() const { return m_notSelectedForDeletion; }
    const std::vector<Item>& selectedForDeletion() const { return m_selectedForDeletion; }
    const std::vector<Item>& availableItems() const { return m_availableItems; }
    const DeletionCallback& deletionCallback() const { return m_deletionCallback; }
    void setDeletionCallback(DeletionCallback callback) { m_deletionCallback = std::move(callback); }
    // An identifier the owner may attach; any thread.
    std::string sectionIdentifier() const;
    void setSectionIdentifier(std::string identifier);

private:
    std::vector<Item> m_notSelectedForDeletion;
    std::vector<Item> m_selectedForDeletion;
    std::vector<Item> m_availableItems;
    mutable std::mutex m_identifierLock;
    std::string m_sectionIdentifier;
    DeletionCallback m_deletionCallback;
};
