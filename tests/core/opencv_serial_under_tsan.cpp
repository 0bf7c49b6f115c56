// Under the thread sanitizer OpenCV's own loops run serially. OpenCV hands its parallel_for_ bodies to TBB,
// which is not built with the sanitizer: it sees TBB's worker threads but not their synchronisation, and
// reports every hand-over as a race (often with a stack it cannot restore, so no suppression can match).
// With OpenCV serial, every thread the sanitizer watches is one of the project's own.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
// GDAL, loaded by OpenCV's image codecs, takes its global mutex and a per-object mutex in both orders while
// it initialises itself; the sanitizer reports that as a possible deadlock inside the library. Built in, so
// that every way of running the tests has it.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

class OpenCvSerial : public testing::Environment {
  public:
    void SetUp() override { cv::setNumThreads(0); }
};

const testing::Environment* const opencv_serial = testing::AddGlobalTestEnvironment(new OpenCvSerial);

}  // namespace
#endif
