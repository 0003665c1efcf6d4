#pragma once

#include <functional>

namespace platform {

// Whether printing is available, as the editor asks before it offers "Print image": on the desktop,
// whether CUPS reports at least one destination. Asking CUPS may wait on a server, so the answer is
// fetched off the main thread (refreshPrintingAvailability) and read from a cache that never
// waits; a server that does not answer within a second counts as no printing.
class UIPrintInteractionController {
public:
    using Query = std::function<bool()>;
    static constexpr double cupsTimeout = 1.0;

    // The last answer that arrived; false until one has. Any thread.
    static bool isPrintingAvailable();
    // Asks again on a background queue unless a query is under way; the answer replaces the cached
    // one when it comes. Any thread.
    static void refreshPrintingAvailability();
    // The question asked (tests inject theirs); an empty function restores CUPS's. The cached
    // answer goes back to false.
    static void setPrintingAvailabilityQuery(Query query);
    // Waits until the query under way, if any, has answered (tests, benchmarks).
    static void waitForPendingQuery();

    // Whether the CUPS server answers within `timeout` seconds with at least one destination.
    static bool cupsReportsDestinations(double timeout);
};

} // namespace platform
