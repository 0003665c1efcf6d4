/*
 * A thread_local pointer names the change whose block runs on this thread. Scope sets it and
 * restores it.
 */
#include "PhotoLibraryChange.h"

namespace platform {

namespace {

thread_local PhotoLibraryChange* currentChange = nullptr;

} // namespace

PhotoLibraryChange::Scope::Scope(PhotoLibraryChange& change)
    : m_previous(currentChange)
{
    currentChange = &change;
}

// Restoring the previous pointer lets scopes nest.
PhotoLibraryChange::Scope::~Scope() { currentChange = m_previous; }

PhotoLibraryChange* PhotoLibraryChange::current() { return currentChange; }

} // namespace platform
