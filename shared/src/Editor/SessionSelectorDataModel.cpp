/*
 * Splits the saved sessions into shown and marked lists, moving an item from one to the other when
 * it is marked. deleteSelected hands each marked item to the callback and makes the shown list the
 * available one.
 */
#include "SessionSelectorDataModel.h"

std::shared_ptr<SessionSelectorDataModel> SessionSelectorDataModel::initWithAvailableItems(std::vector<Item> items)
{
    auto model = std::make_shared<SessionSelectorDataModel>();
    model->m_availableItems = std::move(items);
    model->m_notSelectedForDeletion = model->m_availableItems;
    return model;
}

void SessionSelectorDataModel::selectIndexForDeletion(size_t index)
{
    if (index >= m_notSelectedForDeletion.size())
        return;
    m_selectedForDeletion.push_back(m_notSelectedForDeletion[index]);
    // With shown [A, B, C], index 1 leaves shown [A, C] and appends B to the marked list.
    m_notSelectedForDeletion.erase(m_notSelectedForDeletion.begin() + std::ptrdiff_t(index));
}

void SessionSelectorDataModel::deleteSelected()
{
    // The callback may reach this model again (a rescan, a new page): the list is taken first.
    const std::vector<Item> marked = std::move(m_selectedForDeletion);
    // A moved-from vector has no guaranteed contents; the clear makes it empty.
    m_selectedForDeletion.clear();
    // Copied, so a callback that replaces the model's callback doesn't change the one being run.
    const DeletionCallback callback = m_deletionCallback;
    for (const Item& item : marked) {
        if (callback)
            callback(item);
    }
    m_availableItems = m_notSelectedForDeletion;
}

std::string SessionSelectorDataModel::sectionIdentifier() const
{
    std::lock_guard guard(m_identifierLock);
    return m_sectionIdentifier;
}

void SessionSelectorDataModel::setSectionIdentifier(std::string identifier)
{
    std::lock_guard guard(m_identifierLock);
    m_sectionIdentifier = std::move(identifier);
}
