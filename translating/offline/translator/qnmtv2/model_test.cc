// The embedded back end behind the translator's model interface, on the synthetic
// pipelines: one scheduler and device manager per instance, failures passed on unchanged.
#include "translating/offline/translator/qnmtv2/model.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/mt/embedded/testing/synthetic_model.h"
#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

namespace translating::offline::translator::qnmtv2 {
namespace {

using ::lexora::testing::StatusIs;
using ::quorrel::device::inference::Scheduler;
using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::testing::BuildSyntheticModel;
using ::testing::ElementsAre;

// Two models are built from the same synthetic spec and files, each with a fresh scheduler, so a
// device manager shared between them would show. The second half follows the scheduler's ownership
// from the test to the models.
TEST(Qnmtv2ModelTest, EachInstanceRunsOnItsOwnScheduler) {
  RegisterTfliteDriver(1);
  const auto synthetic = BuildSyntheticModel();
  std::vector<std::shared_ptr<Scheduler>> schedulers;
  std::vector<std::unique_ptr<base::MTModel>> models;
  for (int i = 0; i < 2; ++i) {
    schedulers.push_back(std::make_shared<Scheduler>());
    LX_ASSERT_OK_AND_ASSIGN(auto model,
                            Model::Create(schedulers.back(), synthetic.spec, synthetic.FileMap()));
    models.push_back(std::move(model));
  }
  EXPECT_NE(schedulers[0]->device_manager(), schedulers[1]->device_manager());
  for (auto& model : models) {
    // The batch has room for two sentences but holds one, so one result list is expected: results
    // follow the sentences added, not the capacity.
    Batch batch(4, 2, true, true);
    ASSERT_TRUE(batch.AddSequence({"a", "b"}, {3, 4}));
    std::vector<std::vector<DecodedSequence>> results;
    LX_ASSERT_OK(model->Run(batch, &results));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].empty());
    EXPECT_THAT(results[0][0].ids, ElementsAre(5, 6, 2));
  }
  // The adapter holds the last reference of the scheduler once the caller lets go.
  std::weak_ptr<Scheduler> first = schedulers[0];
  // A weak_ptr does not keep the scheduler alive, so after this line it survives only through
  // models[0], and clearing models must free it.
  schedulers.clear();
  EXPECT_FALSE(first.expired());
  models.clear();
  EXPECT_TRUE(first.expired());
}

// One failure arises while creating and one while running; matching the code and the full text
// shows that the adapter neither rewords nor wraps them.
TEST(Qnmtv2ModelTest, PassesFailuresOnUnchanged) {
  RegisterTfliteDriver(1);
  const auto synthetic = BuildSyntheticModel();
  auto files = synthetic.FileMap();
  // Only the local map loses the entry; the second Create below calls FileMap() again for the full
  // set.
  files.erase("encoder_embed_ids_0.qrpl");
  EXPECT_THAT(Model::Create(std::make_shared<Scheduler>(), synthetic.spec, files),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to find a pipeline ref for 'encoder_embed_ids_0'"));
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(std::make_shared<Scheduler>(), synthetic.spec,
                                                    synthetic.FileMap()));
  // The second argument is the batch capacity: 3 here against the 2 the synthetic model takes.
  Batch wrong(4, 3, true, true);
  ASSERT_TRUE(wrong.AddSequence({"a"}, {3}));
  // Two entries are put in beforehand so that a failing Run which cleared or appended to results
  // would change the size.
  std::vector<std::vector<DecodedSequence>> results(2);
  EXPECT_THAT(model->Run(wrong, &results),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Max batch size does not match: 3 in batch but 2 in model."));
  EXPECT_EQ(results.size(), 2u);
}

}  // namespace
}  // namespace translating::offline::translator::qnmtv2
