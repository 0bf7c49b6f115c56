// Under ThreadSanitizer, the libraries below the core must not drown the reports about the core's own
// threads: OpenCV runs its parallel loops on the calling thread, since its thread pool (TBB) is not
// instrumented and the sanitizer cannot see that pool's synchronisation; and GDAL's lock order while
// OpenCV's codecs register it, all on one thread, is no concern of ours.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

class SequentialOpenCv : public ::testing::Environment {
  public:
    void SetUp() override { cv::setNumThreads(0); }
};

const auto* const sequential_opencv = ::testing::AddGlobalTestEnvironment(new SequentialOpenCv);

}  // namespace
#endif
