#pragma once

#include <memory>

namespace platform {

class PicturesLibrary;

// Which generation of the photo system the application runs on. From version 14 the system's own
// picker chooses photos; before it, the application browses the library with pages of its own
// and walks the library's moments in the background. The desktop has both: the program sets the
// generation once at launch, before the editor's objects are made. Any thread.
enum class PhotosSystemGeneration { BeforeVersion14, FromVersion14 };
PhotosSystemGeneration photosSystemGeneration();
void setPhotosSystemGeneration(PhotosSystemGeneration generation);

// The library the application's own pages browse and observe: the user's pictures folder
// (PicturesLibrary::userLibrary), made when first asked for and kept for the process. Any thread.
std::shared_ptr<PicturesLibrary> sharedPicturesLibrary();
// Tests: another library in its place (a temporary folder); null makes the user's again when next
// asked for.
void setSharedPicturesLibraryForTesting(std::shared_ptr<PicturesLibrary> library);

} // namespace platform
