#pragma once

#include "Error.h"
#include "StoredTexture.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Writes texture sets from pixels and plain values, without GL: ImageTexture's saves read their
// texture back and write through it, on the main thread or in a write task. Each write replaces
// the set as a whole (TextureFileSet::replace): killed at any moment, it leaves the old set or the
// new one.
//
// Saves of one base path take effect in the order they began, though write tasks may finish in
// any order: each save or clear takes the next number of one process-wide sequence and becomes
// the path's latest, and a write replaces the set only while its number is still the latest,
// checked under the lock that the replacement runs under. So a task that lost the race never
// replaces a newer set nor revives a cleared one, and no two replacements of one set run side by
// side. Any thread.
class TextureSetWriter {
public:
    // A save of the set at P begins; its number.
    static uint64_t beginSave(const std::string& basePath);

    // Each replaces the set at P by a header of these fields owning the side files written, when
    // `save` is still P's latest. False, the old set left as it was, when it cannot (the error
    // says why: ECANCELED when a newer save or a clear came first). `rgba` holds width x height
    // premultiplied pixels, the whole allocation.
    //
    // Raw pixels in P_pixelData.
    static bool writeRawPixels(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                               uint64_t save, platform::Error* error);
    // A picture in P_image: a PNG when alphaChannel or lossless, else a JPEG at quality 0.95.
    // `writtenHeader`, when given, receives the header put in place.
    static bool writePicture(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                             bool alphaChannel, bool lossless, uint64_t save, platform::Error* error,
                             platform::Data* writtenHeader = nullptr);
    // The colours as a JPEG P_image and, unless the fields say the texture has no alpha, the
    // fourth bytes as the run-length alpha plane P_imageAlpha.
    static bool writeSplitAlpha(const std::string& basePath, const StoredTexture::Fields& fields, std::span<const uint8_t> rgba,
                                uint64_t save, platform::Error* error);
    // A header owning no side file yet, in place of the set: a write task owes the picture, and
    // until writePicture of the same save has run, the set is incomplete.
    static bool writeHeaderAwaitingPicture(const std::string& basePath, const StoredTexture::Fields& fields, uint64_t save,
                                           platform::Error* error);

    // writePicture left to a write task (AsyncWriteTasks): the header awaiting the picture goes
    // in now (false, error set, when it cannot), the picture and the header owning it when the
    // task runs. A task whose set did not land reports itself failed to its batch. `progress`,
    // when given, hears of the task from its thread: false when it starts, then whether the set
    // was published; `published`, when given, receives the header of the set once it is in place
    // (on the task's thread, before `progress` hears of it).
    static bool writePictureLater(const std::string& basePath, const StoredTexture::Fields& fields,
                                  std::shared_ptr<const platform::Data> rgba, bool alphaChannel, bool lossless, uint64_t save,
                                  platform::Error* error, std::function<void(bool finished, bool published)> progress = {},
                                  std::function<void(const platform::Data& header)> published = {});

    // Removes the set (its files and what an interrupted save left); a write of an earlier save
    // still to come writes nothing.
    static void clear(const std::string& basePath);
    // Replaces the set at `to` by the set at `from` as a load finds it (one kept from an
    // interrupted save included); a set that is not whole is copied as it is, header and all.
    // Nothing at `from` clears `to`. Errors are ignored.
    static void copy(const std::string& from, const std::string& to);

    // The picture as saved: a PNG when alphaChannel or lossless (premultiplied RGBA, or RGB with
    // the fourth byte skipped), else a JPEG at quality 0.95. Nothing, logged, when the pixels are
    // not width x height x 4 bytes or a side is 0 or over 65,535.
    static std::optional<platform::Data> encodePicture(std::span<const uint8_t> rgba, bool alphaChannel, uint64_t width,
                                                       uint64_t height, bool lossless);
};
