// The decode memory of a run: reservations beyond the budget wait, one larger than the budget goes alone,
// they are served in the order they arrive, and a cancel ends a wait without blocking those behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files/decode_budget.hpp"
#include "pipeline_harness.hpp"
#include "sun_align/errors.hpp"
#include "temp_dir.hpp"

namespace sun_align::detail {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; a generous deadline turns a hang into a failure.
template <typename Predicate>
bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// What the holders of a budget did: the most bytes and holders at once, and whether a holder ever
/// shared the budget while holding more than it allows.
struct Observed {
    std::mutex mutex;
    std::uint64_t held = 0;
    int holders = 0;
    std::uint64_t most_held = 0;
    int most_holders = 0;
    bool oversized_shared = false;

    void enter(std::uint64_t bytes, std::uint64_t total) {
        const std::lock_guard lock(mutex);
        held += bytes;
        ++holders;
        most_held = std::max(most_held, held);
        most_holders = std::max(most_holders, holders);
        if (holders > 1 && held > total) oversized_shared = true;
    }
    void leave(std::uint64_t bytes) {
        const std::lock_guard lock(mutex);
        held -= bytes;
        --holders;
    }
};

struct Load {
    const char* name;
    std::uint64_t total;
    std::vector<std::uint64_t> requests;  // one thread each, each asking several times
    int most_holders;                     // the most that may hold at once
};

void PrintTo(const Load& load, std::ostream* out) { *out << load.name; }

class DecodeBudgetLoad : public ::testing::TestWithParam<Load> {};

// Every thread reserves again and again, holding its lease while it spins: the reservations held at one
// time never exceed the budget, except for one request larger than all of it, which holds it alone.
TEST_P(DecodeBudgetLoad, HoldersNeverTogetherExceedTheBudget) {
    const Load& load = GetParam();
    DecodeBudget budget(load.total);
    Observed seen;
    std::vector<std::jthread> threads;
    for (const std::uint64_t bytes : load.requests) {
        threads.emplace_back([&, bytes] {
            for (int round = 0; round < 200; ++round) {
                const auto lease = budget.reserve(bytes, {});
                seen.enter(bytes, load.total);
                for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
                seen.leave(bytes);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(seen.oversized_shared);
    EXPECT_LE(seen.most_holders, load.most_holders);
    const std::uint64_t largest = *std::max_element(load.requests.begin(), load.requests.end());
    EXPECT_LE(seen.most_held, std::max(load.total, largest));
    EXPECT_EQ(budget.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, DecodeBudgetLoad,
    ::testing::Values(Load{"TwoFitAtATime", 100, {50, 50, 50, 50, 50, 50}, 2},
                      Load{"OneAtATime", 100, {60, 60, 60, 60}, 1},
                      Load{"LargerThanTheBudgetGoesAlone", 100, {150, 10, 10, 10, 150}, 8},
                      Load{"MixedSizes", 1000, {900, 100, 400, 500, 1, 700}, 6}),
    [](const ::testing::TestParamInfo<Load>& p) { return std::string(p.param.name); });

// Requests that fit together are not made to wait: all of them hold at the same moment.
TEST(DecodeBudget, RequestsThatFitAreHeldTogether) {
    DecodeBudget budget(100);
    std::atomic<int> holding{0};
    std::atomic<bool> done{false};
    std::vector<std::jthread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&] {
            const auto lease = budget.reserve(25, {});
            ++holding;
            while (!done.load()) std::this_thread::yield();
        });
    }
    EXPECT_TRUE(eventually([&] { return holding.load() == 4; }));
    done = true;
}

// The threads below are declared before the lease they wait for: however a check fails, the lease is
// released first and every thread can end before it is joined.

// A request that does not fit yet is not passed over by a smaller one that arrives after it.
TEST(DecodeBudget, RequestsAreServedInTheOrderTheyArrive) {
    DecodeBudget budget(100);
    std::mutex order_mutex;
    std::vector<std::string> order;
    std::jthread large;
    std::jthread small;
    // The small request fits beside the first but not beside the large one, so the order in which the
    // two finish is the order in which they were served.
    std::optional<DecodeBudget::Lease> first(budget.reserve(30, {}));
    large = std::jthread([&] {
        const auto lease = budget.reserve(80, {});
        const std::lock_guard lock(order_mutex);
        order.push_back("large");
    });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    small = std::jthread([&] {
        const auto lease = budget.reserve(50, {});  // fits beside the first, but the large one came earlier
        const std::lock_guard lock(order_mutex);
        order.push_back("small");
    });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    {
        const std::lock_guard lock(order_mutex);
        EXPECT_TRUE(order.empty());
    }
    first.reset();
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
}

// A cancel ends a wait with Cancelled and takes the request out of the line, so those behind it go on.
TEST(DecodeBudget, CancelEndsAWaitAndFreesTheLine) {
    DecodeBudget budget(100);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancelled{false};
    std::atomic<bool> behind_held{false};
    std::jthread waiting;
    std::jthread behind;
    std::optional<DecodeBudget::Lease> first(budget.reserve(60, {}));
    waiting = std::jthread([&] {
        try {
            const auto lease = budget.reserve(60, cancel);
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    behind = std::jthread([&] {
        const auto lease = budget.reserve(30, {});
        behind_held = true;
    });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    cancel->store(true);
    waiting.join();
    EXPECT_TRUE(cancelled.load());
    // Fits beside the first once the cancelled request no longer stands before it.
    EXPECT_TRUE(eventually([&] { return behind_held.load(); }));
}

// A run whose budget holds no frame at all decodes one frame at a time, in both stages, and gives the very
// outputs and log of a run with room to spare; the precise mode decodes at full size and is bounded too.
TEST(DecodeBudgetRun, TinyBudgetGivesTheSameRunOneFrameAtATime) {
    using namespace sun_align::testing_support;
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise);
        TempDir tmp;
        synth::write_series(tmp / "in", small_series(10));
        std::vector<std::vector<std::string>> logs;
        std::vector<std::map<std::string, std::uint64_t>> outputs;
        for (const std::optional<std::uint64_t> budget :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
            PipelineOptions o;
            o.input_dir = tmp / "in";
            o.output_dir = tmp / (budget ? "tiny" : "roomy");
            o.workers = 4;
            o.precise_limb = precise;
            o.decode_memory_bytes = budget;
            const RunRecord rec = run_recorded(o);
            ASSERT_TRUE(rec.summary) << rec.error.value_or("cancelled");
            EXPECT_EQ(rec.summary->n_ok, 10);
            logs.push_back(comparable_log(rec.log, o.output_dir));
            outputs.push_back(digest_files(o.output_dir));
        }
        EXPECT_EQ(logs[0], logs[1]);
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

}  // namespace
}  // namespace sun_align::detail
