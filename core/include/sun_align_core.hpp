// Public interface of the Lumetra core: finds a bright disc in a series of frames and aligns them.
#pragma once

#include "sun_align/alignment_log.hpp"
#include "sun_align/alignment_output.hpp"
#include "sun_align/circle_fit.hpp"
#include "sun_align/crop_window.hpp"
#include "sun_align/disc_detection.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/numeric.hpp"
#include "sun_align/pipeline.hpp"
#include "sun_align/plausibility_filter.hpp"
#include "sun_align/precise_limb.hpp"
#include "sun_align/statistics.hpp"
#include "sun_align/text_format.hpp"
#include "sun_align/trajectory.hpp"
#include "sun_align/types.hpp"
#include "sun_align/version.hpp"
