#pragma once

#include "SystemLog.h"
#include "UICollectionView.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace tavric::test {

// Fails the test it lives in when a collection view found an update that disagreed with its
// data source (it logs that and reloads everything, which would hide the fault on screen),
// unless the test said how many it expects.
class CollectionViewConsistencyGuard {
public:
    ~CollectionViewConsistencyGuard()
    {
        EXPECT_EQ(m_log.count(platform::UICollectionView::inconsistencyLogText), m_expected)
            << "a collection view was updated against its data source's counts";
    }
    void expectInconsistencies(size_t count) { m_expected = count; }
    size_t inconsistencies() const { return m_log.count(platform::UICollectionView::inconsistencyLogText); }

private:
    platform::SystemLogCapture m_log;
    size_t m_expected = 0;
};

} // namespace tavric::test
