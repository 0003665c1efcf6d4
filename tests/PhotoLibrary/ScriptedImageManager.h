/*
 * A test double for the thumbnail fetcher's image manager. requestImageForAsset records each
 * request with a rising ID and keeps its handler. The test later calls answer() with the request's
 * index to run that handler with an image or an error. If answerInsideNextCall is set, the next
 * request is answered before its ID is returned, and the setting is used up. cancelImageRequest
 * only records the ID, so a cancelled request stays in requests and can still be answered.
 */
#pragma once

#include "PHAsset.h"
#include "PHImageManager.h"
#include "PhotoKitThumbnailFetcher.h"
#include "UIImage.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavric::test {

// An image manager whose answers the test gives: each request waits until answer(), unless the
// next one is to be answered inside the request call.
class ScriptedImageManager : public PhotoKitThumbnailFetcher::ImageManager {
public:
    struct Request {
        std::string identifier;
        platform::CGSize targetSize;
        platform::PHImageContentMode contentMode;
        platform::PHImageRequestOptions options;
        ResultHandler handler;
        platform::PHImageRequestID id;
    };
    struct Answer {
        std::shared_ptr<platform::UIImage> image;
        std::optional<platform::Error> error;
    };

    platform::PHImageRequestID requestImageForAsset(const platform::PHAsset& asset, platform::CGSize targetSize,
                                                    platform::PHImageContentMode contentMode,
                                                    const platform::PHImageRequestOptions& options, ResultHandler handler) override
    {
        // The ID is pre-incremented, so with the default lastID of 100 the first request gets 101.
        // answer() takes the index into requests, not this ID.
        requests.push_back({ asset.localIdentifier(), targetSize, contentMode, options, std::move(handler), ++lastID });
        // std::exchange clears the scripted answer before it is delivered. It therefore applies to
        // exactly one call, and a request issued from inside the handler is not answered the same
        // way again.
        if (auto inside = std::exchange(answerInsideNextCall, std::nullopt))
            answer(requests.size() - 1, *inside);
        return lastID;
    }
    void cancelImageRequest(platform::PHImageRequestID request) override { cancelled.push_back(request); }

    void answer(size_t index, const Answer& answer)
    {
        // at() throws std::out_of_range for an index that has not been requested yet. An error
        // travels as the info built by infoWithError, and otherwise an empty Value goes with the
        // image, which is null when Answer leaves it unset.
        requests.at(index).handler(answer.image, answer.error ? platform::PHImageManager::infoWithError(*answer.error) : platform::Value());
    }

    std::vector<Request> requests;
    // IDs given to cancelImageRequest, in call order.
    std::vector<platform::PHImageRequestID> cancelled;
    std::optional<Answer> answerInsideNextCall;
    platform::PHImageRequestID lastID = 100;
};

} // namespace tavric::test
