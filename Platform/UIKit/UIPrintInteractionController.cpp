#include "UIPrintInteractionController.h"

#include "DispatchQueue.h"
#include "PrintOptionsViewController.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UINavigationController.h"
#include "UIPrintInfo.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace platform {

namespace {

struct PrintingState {
    std::mutex lock;
    UIPrintInteractionController::Query query; // empty: CUPS
    std::atomic<bool> available { false };
    std::atomic<bool> pending { false };
    // Bumped by setPrintingAvailabilityQuery, so an answer to an older question is dropped.
    std::atomic<uint64_t> generation { 0 };
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("printing availability");
    UIPrintInteractionController::DestinationLister lister; // empty: the CUPS server's
    std::atomic<int> jobsWatched { 0 };
};

constexpr std::string_view logCategory = "printing";
// A printer that accepted the connection gets this long to answer one request.
constexpr double requestTimeout = 30.0;

struct DestinationDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestinationPointer = std::unique_ptr<cups_dest_t, DestinationDeleter>;
struct ConnectionDeleter {
    void operator()(http_t* http) const { httpClose(http); }
};
using ConnectionPointer = std::unique_ptr<http_t, ConnectionDeleter>;

// A destination as libcups knows it, the connection its requests go through, and the resource
// path they go to.
struct DestinationConnection {
    DestinationPointer dest;
    ConnectionPointer http;
    std::string resource;
};

// Opens the way to a destination: a printer named by its own address is asked directly; a queue
// of the CUPS server through a connection to that server, be it reached by its socket, a name or
// an address (CUPS_SERVER, client.conf). Not through cupsConnectDest: for a queue it connects to
// the host of the queue's advertised address ("localhost", on port 631 for a server on a socket),
// and cupsCopyDestInfo takes a connection whose host is not the server's name for one to the
// printer itself, so it asked for the backend's device: no paper sizes and no job. False, with
// the reason in `failure`, when nothing answers within `timeout` seconds or the server does not
// know the destination.
bool connectTo(const UIPrintInteractionController::Destination& destination, double timeout, DestinationConnection& connection,
               std::string& failure)
{
    const int milliseconds = int(timeout * 1000);
    if (!destination.uri.empty()) {
        connection.dest.reset(cupsGetDestWithURI(destination.name.c_str(), destination.uri.c_str()));
        if (!connection.dest) {
            failure = "the printer \"" + destination.name + "\" has no usable address";
            return false;
        }
        connection.dest->num_options = cupsAddOption("printer-uri-supported", destination.uri.c_str(), connection.dest->num_options,
                                                     &connection.dest->options);
        char path[1024] = {};
        connection.http.reset(cupsConnectDest(connection.dest.get(), CUPS_DEST_FLAGS_DEVICE, milliseconds, nullptr, path, sizeof path,
                                              nullptr, nullptr));
        connection.resource = path;
    } else {
        connection.http.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, milliseconds, nullptr));
    }
    if (!connection.http) {
        failure = "the printer \"" + destination.name + "\" does not answer";
        return false;
    }
    httpSetTimeout(connection.http.get(), requestTimeout, [](http_t*, void*) { return 0; }, nullptr);
    if (!destination.uri.empty())
        return true;

    connection.dest.reset(cupsGetNamedDest(connection.http.get(), destination.name.c_str(), nullptr));
    const char* advertised = connection.dest ? cupsGetOption("printer-uri-supported", connection.dest->num_options, connection.dest->options)
                                             : nullptr;
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (!advertised
        || httpSeparateURI(HTTP_URI_CODING_ALL, advertised, scheme, sizeof scheme, user, sizeof user, host, sizeof host, &port, resource,
                           sizeof resource) < HTTP_URI_STATUS_OK) {
        failure = "the printer \"" + destination.name + "\" is gone";
        return false;
    }
    connection.resource = resource;
    // Over a socket libcups knows the connection is the server's; over the network the queue's
    // address names the server as it was reached, so that libcups takes it for the server's.
    if (httpAddrFamily(httpGetAddress(connection.http.get())) != AF_LOCAL) {
        char uri[1024];
        if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, cupsServer(), ippPort(), resource) >= HTTP_URI_STATUS_OK)
            connection.dest->num_options = cupsAddOption("printer-uri-supported", uri, connection.dest->num_options,
                                                         &connection.dest->options);
    }
    return true;
}

PrintingState& state()
{
    // Never destroyed: a query still running at exit must not find its queue gone.
    static auto* printing = new PrintingState();
    return *printing;
}

} // namespace

bool UIPrintInteractionController::isPrintingAvailable() { return state().available.load(); }

void UIPrintInteractionController::refreshPrintingAvailability()
{
    PrintingState& printing = state();
    if (printing.pending.exchange(true))
        return;
    Query query;
    {
        std::lock_guard guard(printing.lock);
        query = printing.query;
    }
    const uint64_t generation = printing.generation.load();
    printing.queue->async([&printing, query = std::move(query), generation] {
        const bool available = query ? query() : cupsReportsDestinations(cupsTimeout);
        if (printing.generation.load() == generation)
            printing.available.store(available);
        printing.pending.store(false);
    });
}

void UIPrintInteractionController::setPrintingAvailabilityQuery(Query query)
{
    PrintingState& printing = state();
    // A query under way answers the old question; it is let finish so that the next refresh runs.
    waitForPendingQuery();
    std::lock_guard guard(printing.lock);
    printing.query = std::move(query);
    ++printing.generation;
    printing.available.store(false);
}

void UIPrintInteractionController::waitForPendingQuery() { state().queue->sync([] {}); }

bool UIPrintInteractionController::cupsReportsDestinations(double timeout)
{
    const int milliseconds = int(timeout * 1000);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, milliseconds, nullptr);
    if (!http)
        return false;
    // A server that accepted the connection but does not answer gives up after the same time.
    httpSetTimeout(http, timeout, [](http_t*, void*) { return 0; }, nullptr);
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests2(http, &destinations);
    cupsFreeDests(count, destinations);
    httpClose(http);
    return count > 0;
}

void UIPrintInteractionControllerDelegate::printInteractionControllerDidDismissPrinterOptions(UIPrintInteractionController&) { }

void UIPrintInteractionController::setDestinationLister(DestinationLister lister)
{
    std::lock_guard guard(state().lock);
    state().lister = std::move(lister);
}

std::vector<UIPrintInteractionController::Destination> UIPrintInteractionController::destinations()
{
    DestinationLister lister;
    {
        std::lock_guard guard(state().lock);
        lister = state().lister;
    }
    if (lister)
        return lister();
    std::vector<Destination> found;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, int(cupsTimeout * 1000), nullptr);
    if (!http)
        return found;
    httpSetTimeout(http, cupsTimeout, [](http_t*, void*) { return 0; }, nullptr);
    cups_dest_t* list = nullptr;
    const int count = cupsGetDests2(http, &list);
    // The user's default first, as the page preselects the first.
    for (int i = 0; i < count; ++i) {
        Destination destination { list[i].name ? list[i].name : "", {} };
        if (list[i].is_default)
            found.insert(found.begin(), std::move(destination));
        else
            found.push_back(std::move(destination));
    }
    cupsFreeDests(count, list);
    httpClose(http);
    return found;
}

std::shared_ptr<UIPrintInteractionController> UIPrintInteractionController::sharedPrintController()
{
    static auto* shared = new std::shared_ptr<UIPrintInteractionController>(new UIPrintInteractionController());
    return *shared;
}

bool UIPrintInteractionController::isPresented() const { return m_popover && m_popover->isPopoverVisible(); }

std::shared_ptr<UIViewController> UIPrintInteractionController::printOptionsViewController() const
{
    return isPresented() ? m_page : nullptr;
}

bool UIPrintInteractionController::presentFromBarButtonItem_animated_completionHandler(const std::shared_ptr<UIBarButtonItem>& item,
                                                                                        bool animated, CompletionHandler completion)
{
    if (!m_printingItem || m_printingItem->empty() || isPresented())
        return false;
    m_destinations = destinations();
    m_copies = 1;
    selectDestination(0);
    auto page = PrintOptionsViewController::initWithPrintController(shared_from_this());
    auto navigation = UINavigationController::initWithRootViewController(page);
    m_popover = UIPopoverController::initWithContentViewController(navigation);
    m_popover->setDelegate(shared_from_this());
    m_page = page;
    m_popover->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(item, UIPopoverArrowDirectionAny, animated);
    if (!m_popover->isPopoverVisible()) {
        m_popover.reset();
        m_page.reset();
        return false;
    }
    m_completion = std::move(completion);
    return true;
}

void UIPrintInteractionController::selectDestination(size_t index)
{
    m_selectedDestination = index;
    m_mediaSizes.clear();
    m_mediaTitles.clear();
    m_mediaDetails.clear();
    m_selectedMedia.clear();
    if (index < m_destinations.size())
        loadMediaSizes();
}

void UIPrintInteractionController::loadMediaSizes()
{
    const Destination& destination = m_destinations[m_selectedDestination];
    DestinationConnection connection;
    std::string failure;
    if (!connectTo(destination, cupsTimeout, connection, failure)) {
        SystemLog::error(logCategory, "no paper sizes: ", failure);
        return;
    }
    http_t* http = connection.http.get();
    cups_dest_t* dest = connection.dest.get();
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    if (!info) {
        SystemLog::error(logCategory, "no paper sizes: the printer \"", destination.name, "\" does not describe itself (",
                         cupsLastErrorString(), ")");
        return;
    }
    const int count = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
        cups_size_t size {};
        if (!cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            continue;
        const char* title = cupsLocalizeDestMedia(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
        std::string details;
        m_mediaSizes.push_back(size.media);
        m_mediaTitles.push_back(mediaTitle(size.media, title ? title : "", details));
        m_mediaDetails.push_back(std::move(details));
    }
    // The queue's own default paper (media-default); libcups's default answer is Letter for a
    // destination whose options name no paper, which is what a queue's options are.
    cups_size_t preferred {};
    ipp_attribute_t* mediaDefault = cupsFindDestDefault(http, dest, info, CUPS_MEDIA);
    const char* defaultName = mediaDefault ? ippGetString(mediaDefault, 0, nullptr) : nullptr;
    if ((defaultName && cupsGetDestMediaByName(http, dest, info, defaultName, CUPS_MEDIA_FLAGS_DEFAULT, &preferred))
        || cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &preferred))
        m_selectedMedia = preferred.media;
    cupsFreeDestInfo(info);
}

std::string UIPrintInteractionController::mediaTitle(const std::string& media, const std::string& printersName, std::string& details)
{
    details.clear();
    // libcups words a paper it has no name for by its size: "210 x 297 mm", "8.5 x 11 \"".
    std::string size = printersName;
    const bool onlySize = !size.empty() && (std::isdigit(static_cast<unsigned char>(size.front())) || size.front() == '.');
    if (onlySize && size.back() == '"') {
        size.pop_back();
        while (!size.empty() && size.back() == ' ')
            size.pop_back();
        size += " in";
    }
    if (!printersName.empty() && !onlySize)
        return printersName;
    // A paper without a name of its own gets one made of its size ("12x34mm"): its size says it.
    if (const pwg_media_t* known = pwgMediaForPWG(media.c_str());
        known && known->ppd && *known->ppd && !std::isdigit(static_cast<unsigned char>(known->ppd[0]))) {
        details = size;
        return known->ppd;
    }
    return size.empty() ? media : size;
}

void UIPrintInteractionController::selectMediaSize(const std::string& media)
{
    if (std::find(m_mediaSizes.begin(), m_mediaSizes.end(), media) != m_mediaSizes.end())
        m_selectedMedia = media;
}

void UIPrintInteractionController::setCopies(int copies)
{
    m_copies = std::clamp(copies, 1, PrintOptionsViewController::maximumCopies);
}

void UIPrintInteractionController::closePage(bool animated)
{
    if (m_popover) {
        m_popover->setDelegate(nullptr);
        m_popover->dismissPopoverAnimated(animated);
    }
    m_popover.reset();
    m_page.reset();
    if (auto delegate = m_delegate.lock())
        delegate->printInteractionControllerDidDismissPrinterOptions(*this);
}

void UIPrintInteractionController::cancel() { dismissAnimated(true); }

void UIPrintInteractionController::dismissAnimated(bool animated)
{
    if (!m_popover)
        return;
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    closePage(animated);
    if (completion)
        completion(*this, false, Error());
}

void UIPrintInteractionController::popoverControllerDidDismissPopover(UIPopoverController&)
{
    // The popover has gone already; what is left is what Cancel does.
    m_popover.reset();
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    m_page.reset();
    if (auto delegate = m_delegate.lock())
        delegate->printInteractionControllerDidDismissPrinterOptions(*this);
    if (completion)
        completion(*this, false, Error());
}

int UIPrintInteractionController::jobsBeingWatched() { return state().jobsWatched.load(); }

// A sent job: what its thread needs, copied from the controller, so that the controller may
// print again while it runs.
struct UIPrintInteractionController::Job {
    Destination destination;
    Data document;
    std::string title;
    int copies = 1;
    std::string media;
    bool photo = false;
    // Run on the job's thread once the printer has the document.
    std::function<void()> sent;

    // Sends the job and follows it to its end: true when the printer reports it completed.
    bool run(Error& error) const
    {
        auto fail = [&error](ErrorCode code, std::string description) {
            error = Error::make(errorDomain, code, std::move(description));
            return false;
        };
        DestinationConnection connection;
        std::string failure;
        if (!connectTo(destination, requestTimeout, connection, failure))
            return fail(NoDestination, failure);
        http_t* http = connection.http.get();
        const DestinationPointer& dest = connection.dest;
        const std::string& resource = connection.resource;
        std::unique_ptr<cups_dinfo_t, void (*)(cups_dinfo_t*)> info(cupsCopyDestInfo(http, dest.get()), cupsFreeDestInfo);
        if (!info)
            return fail(NoDestination, "the printer \"" + destination.name + "\" does not describe itself (" + cupsLastErrorString() + ")");

        int optionCount = 0;
        cups_option_t* options = nullptr;
        optionCount = cupsAddOption(CUPS_COPIES, std::to_string(copies).c_str(), optionCount, &options);
        // The printer fits the photo to the page, whatever its pixel size.
        optionCount = cupsAddOption("print-scaling", "fit", optionCount, &options);
        if (!media.empty())
            optionCount = cupsAddOption(CUPS_MEDIA, media.c_str(), optionCount, &options);
        if (photo)
            optionCount = cupsAddOption(CUPS_PRINT_QUALITY, CUPS_PRINT_QUALITY_HIGH, optionCount, &options);
        int jobID = 0;
        const ipp_status_t created = cupsCreateDestJob(http, dest.get(), info.get(), &jobID, title.c_str(), optionCount, options);
        cupsFreeOptions(optionCount, options);
        if (created > IPP_STATUS_OK_EVENTS_COMPLETE || jobID <= 0)
            return fail(JobFailed, std::string("the printer refused the job: ") + cupsLastErrorString());
        if (cupsStartDestDocument(http, dest.get(), info.get(), jobID, title.c_str(), CUPS_FORMAT_JPEG, 0, nullptr, 1) != HTTP_STATUS_CONTINUE
            || cupsWriteRequestData(http, reinterpret_cast<const char*>(document.data()), document.size()) != HTTP_STATUS_CONTINUE) {
            cupsFinishDestDocument(http, dest.get(), info.get());
            return fail(JobFailed, std::string("the photo could not be sent: ") + cupsLastErrorString());
        }
        if (cupsFinishDestDocument(http, dest.get(), info.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return fail(JobFailed, std::string("the printer refused the photo: ") + cupsLastErrorString());
        if (sent)
            sent();

        const char* printerURI = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
        if (!printerURI)
            printerURI = cupsGetOption("device-uri", dest->num_options, dest->options);
        if (!printerURI)
            return fail(JobFailed, "the printer's address is unknown");
        for (;;) {
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI);
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobID);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
            ipp_t* response = cupsDoRequest(http, request, resource.c_str());
            ipp_attribute_t* attribute = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
            const int jobState = attribute ? ippGetInteger(attribute, 0) : 0;
            ippDelete(response);
            if (!jobState)
                return fail(NoDestination, "the printer stopped answering about the job");
            if (jobState == IPP_JSTATE_COMPLETED)
                return true;
            if (jobState == IPP_JSTATE_CANCELED)
                return fail(JobFailed, "the job was cancelled");
            if (jobState == IPP_JSTATE_ABORTED)
                return fail(JobFailed, "the printer aborted the job");
            std::this_thread::sleep_for(std::chrono::duration<double>(jobPollInterval));
        }
    }
};

void UIPrintInteractionController::print()
{
    if (!m_popover || m_selectedDestination >= m_destinations.size() || !m_printingItem)
        return;
    auto job = std::make_shared<Job>();
    job->destination = m_destinations[m_selectedDestination];
    job->document = *m_printingItem;
    job->title = m_printInfo && !m_printInfo->jobName().empty() ? m_printInfo->jobName() : "Photo";
    job->copies = m_copies;
    job->media = m_selectedMedia;
    job->photo = m_printInfo && (m_printInfo->outputType() == UIPrintInfoOutputType::Photo
                                 || m_printInfo->outputType() == UIPrintInfoOutputType::PhotoGrayscale);
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    if (SentHandler handler = m_sentHandler) {
        job->sent = [handler = std::move(handler), printer = job->destination.name] {
            RunLoop::main().post([handler, printer] { handler(printer); });
        };
    }
    closePage(true);

    auto self = shared_from_this();
    ++state().jobsWatched;
    std::thread([job, self, completion = std::move(completion)]() mutable {
        Error error;
        const bool completed = job->run(error);
        if (!completed)
            SystemLog::error(logCategory, "\"", job->title, "\" on \"", job->destination.name, "\": ", error.description);
        RunLoop::main().post([self, completion = std::move(completion), completed, error] {
            if (completion)
                completion(*self, completed, error);
        });
        --state().jobsWatched;
    }).detach();
}

} // namespace platform
