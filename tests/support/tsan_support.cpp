// Linked into the front end's tests. Under the thread sanitizer OpenCV's own loops run serially: it hands
// them to TBB, which is not built with the sanitizer, so every hand-over would be reported as a race.
#if defined(__SANITIZE_THREAD__)
#include <opencv2/core/utility.hpp>

// GDAL, loaded by OpenCV's image codecs, takes two of its mutexes in both orders while it initialises.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

const bool opencv_serial = [] {
    cv::setNumThreads(0);
    return true;
}();

}  // namespace
#endif
