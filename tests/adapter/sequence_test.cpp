// The instance record: its stored form, flatten and unflatten, damaged records, disposal.
#include <algorithm>
#include <cstring>

#include "adapter_fixture.h"

using lmb::host::EffectHost;
using lmb::host::Frame;

namespace {

// A stored record whose slots have the given on/off values, everything else zero.
std::vector<uint8_t> record_with_on_off(const std::vector<float>& on_off) {
  // A record is a 12-byte head followed by 32 bytes for each slot, so slot 2 starts at 12 + 32 * 2
  // = 76. Byte 0 is the marker, which has to be 1 for the record to be accepted, and the float at
  // byte 4 is the transparency.
  std::vector<uint8_t> bytes(FLAT_RECORD_SIZE, 0);
  bytes[0] = 1;
  put_f32(bytes, 4, 0.5f);
  // Each listed slot gets an opaque pure red: offset 4 is red, 16 alpha and 28 the position.
  // Positions step down by 0.05 from 1.0, so slot 7 lies at 0.65. Slots past the end of the list
  // stay zero and therefore off.
  for (std::size_t i = 0; i < on_off.size(); ++i) {
    put_f32(bytes, 12 + 32 * i, on_off[i]);
    put_f32(bytes, 12 + 32 * i + 4, 1.0f);
    put_f32(bytes, 12 + 32 * i + 16, 1.0f);
    put_f32(bytes, 12 + 32 * i + 28, 1.0f - 0.05f * float(i));
  }
  return bytes;
}

}  // namespace

// The offsets are spelled out as numbers, so a changed layout fails here even if flatten and
// unflatten still agree with each other. Saved projects hold these bytes.
TEST_F(AdapterTest, StoredRecordOfAFreshInstanceHasTheDocumentedBytes) {
  auto host = applied_host();
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host->flatten(&bytes), PF_Err_NONE);
  ASSERT_EQ(bytes.size(), kBuiltInRecordSize);
  EXPECT_EQ(bytes[0], 1);
  // The OR is zero only if all four bytes are. Stray values here would let two records of the same
  // state differ.
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3] | bytes[11], 0);
  EXPECT_EQ(f32_at(bytes, 4), 0.8f);
  EXPECT_EQ(bytes[8], 0);   // Luminosity
  EXPECT_EQ(bytes[9], 0);   // R3D is Smooth
  EXPECT_EQ(bytes[10], 1);  // scale drawn
  for (int i = 0; i < LMB_RANGE_SLOTS; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const float* row = lmb::preset_arr[0][i];
    // With 15 slots the last one starts at 12 + 32 * 14 = 460 and ends at 492, where the tail
    // begins.
    const std::size_t base = 12 + 32 * std::size_t(i);
    EXPECT_EQ(f32_at(bytes, base + 0), row[lmb::ROW_ON_OFF]);
    EXPECT_EQ(f32_at(bytes, base + 4), row[lmb::ROW_RED]);
    EXPECT_EQ(f32_at(bytes, base + 8), row[lmb::ROW_GREEN]);
    EXPECT_EQ(f32_at(bytes, base + 12), row[lmb::ROW_BLUE]);
    EXPECT_EQ(f32_at(bytes, base + 16), row[lmb::ROW_ALPHA]);
    // Both flags are stored as exactly 1 or 0, whatever nonzero number the preset row holds.
    EXPECT_EQ(f32_at(bytes, base + 20), row[lmb::ROW_EXTRA] != 0.0f ? 1.0f : 0.0f);
    EXPECT_EQ(f32_at(bytes, base + 24), row[lmb::ROW_GS] != 0.0f ? 1.0f : 0.0f);
    EXPECT_EQ(f32_at(bytes, base + 28), row[lmb::ROW_POS]);
  }
  // Slot 0: on, its colour, then no flags and position 1.
  EXPECT_EQ(f32_at(bytes, 12), 1.0f);
  // Offsets 20, 24 and 28 of slot 0 fall on bytes 32, 36 and 40.
  EXPECT_EQ(f32_at(bytes, 32), 0.0f);
  EXPECT_EQ(f32_at(bytes, 36), 0.0f);
  EXPECT_EQ(f32_at(bytes, 40), 1.0f);
  // The tail: no library file.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 492, bytes.end()),
            (std::vector<uint8_t>{'L', 'B', 'F', '1', 0, 0, 0, 0}));
}

TEST_F(AdapterTest, FlattenAndUnflattenKeepTheColouring) {
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 6), PF_Err_NONE);  // ARRI
  // The slider is 16.16 fixed point, so 0x8000 is 0.5. The popups count from 1 while the record
  // counts from 0, which is why choice 3 of the measure below is stored as 2.
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x8000), PF_Err_NONE);
  ASSERT_EQ(host->change_param(LMB_MODE, 3), PF_Err_NONE);
  ASSERT_EQ(host->change_param(LMB_DRAW_SCALE, 0), PF_Err_NONE);
  // Table and range count are taken before flattening, which ends the live record. For the same
  // reason the model is looked up again after unflatten instead of keeping a reference across it.
  const auto table = table_of(model_of(*host));
  const int ranges = model_of(*host).get_range_size();
  const std::size_t handles = EffectHost::live_handles();

  std::vector<uint8_t> bytes;
  ASSERT_EQ(host->flatten(&bytes), PF_Err_NONE);
  EXPECT_EQ(bytes.size(), kBuiltInRecordSize);
  EXPECT_EQ(EffectHost::live_handles(), handles);  // the live record's handle went away
  EXPECT_EQ(bytes[8], 2);
  EXPECT_EQ(bytes[9], 1);
  EXPECT_EQ(bytes[10], 0);

  ASSERT_EQ(host->unflatten(), PF_Err_NONE);
  EXPECT_EQ(EffectHost::live_handles(), handles);
  lmb::Plugin& model = model_of(*host);
  auto& params = model.get_params();
  EXPECT_EQ(table_of(model), table);
  EXPECT_EQ(model.get_range_size(), ranges);
  // The preset number reads 0 although popup choice 6 was made: the colouring comes back from the
  // stored slots, not from choosing the preset again.
  EXPECT_EQ(params.fetch<lmb::ParamInt>(lmb::Plugin::PARAM_MODE).value, 0);
  EXPECT_EQ(params.fetch<lmb::ParamFloatSlider>(lmb::Plugin::PARAM_TRANSP_STR).value, 0.5f);
  EXPECT_EQ(model.saturation, 2);
  EXPECT_EQ(model.scale, 0);
  EXPECT_EQ(params.fetch<lmb::ParamInt>(lmb::Plugin::PARAM_SHARP).value, 1);

  // The fourth and fifth measures, stops and nits, are kept as well: a project saved with one
  // opens with it.
  for (const int measure : {lmb::kMeasureStops, lmb::kMeasureNits}) {
    SCOPED_TRACE(measure);
    ASSERT_EQ(host->change_param(LMB_MODE, measure + 1), PF_Err_NONE);
    ASSERT_EQ(host->flatten(&bytes), PF_Err_NONE);
    EXPECT_EQ(bytes[8], measure);
    ASSERT_EQ(host->unflatten(), PF_Err_NONE);
    EXPECT_EQ(model_of(*host).saturation, measure);
  }
}

// The range count is the index of the last slot whose on/off value is exactly 1, plus one, and at
// least 1. In {1, 0, 1} the gap still counts and gives 3, while a lone 0.5 in slot 7 does not
// count as on and gives 1.
TEST_F(AdapterTest, UnflattenRebuildsUpToTheLastSlotExactlyOn) {
  struct Case {
    std::vector<float> on_off;
    int ranges;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1}, 5},
      {{0, 0, 0, 0, 0, 0, 0, 0.5f}, 1},
      {{}, 1},
      {{1, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    lmb::host::Project project;
    project.sequence_data = record_with_on_off(c.on_off);
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    EXPECT_EQ(model_of(*host).get_range_size(), c.ranges);
  }
}

TEST_F(AdapterTest, FlatCopyLeavesTheInstanceAsItIs) {
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 3), PF_Err_NONE);
  Frame in = lmb::host::make_test_pattern(64, 32, false), before, after;
  ASSERT_EQ(host->render(in, before), PF_Err_NONE);
  const std::size_t handles = EffectHost::live_handles();

  std::vector<uint8_t> first, second;
  ASSERT_EQ(host->flattened_copy(&first), PF_Err_NONE);
  ASSERT_EQ(host->flattened_copy(&second), PF_Err_NONE);
  EXPECT_EQ(first.size(), kBuiltInRecordSize);
  EXPECT_EQ(first, second);
  EXPECT_EQ(EffectHost::live_handles(), handles);
  // The size tells the two forms apart: the host still holds the live record, not the flat copy it
  // was handed.
  EXPECT_EQ(host->sequence_bytes().size(), sizeof(InstanceState));

  ASSERT_EQ(host->render(in, after), PF_Err_NONE);
  EXPECT_EQ(after.packed(), before.packed());
  std::vector<uint8_t> flat;
  // A real flatten has to come last, since it replaces the live record that the renders above
  // depend on.
  ASSERT_EQ(host->flatten(&flat), PF_Err_NONE);
  EXPECT_EQ(flat, first);
}

TEST_F(AdapterTest, SavedProjectLoadsIntoAnotherHost) {
  auto host = applied_host();
  ASSERT_EQ(host->change_param(LMB_PRESET, 9), PF_Err_NONE);
  ASSERT_EQ(host->change_param(LMB_TRANSPARENCY, 0x4000), PF_Err_NONE);
  lmb::host::Project project;
  ASSERT_EQ(host->save_project(&project), PF_Err_NONE);

  auto other = make_host();
  ASSERT_EQ(other->load_project(project), PF_Err_NONE);
  // The first host's model is read and rendered after the save, so saving has to leave that host
  // with a usable live record.
  EXPECT_EQ(table_of(model_of(*other)), table_of(model_of(*host)));
  EXPECT_EQ(other->value(LMB_PRESET), 9);
  EXPECT_EQ(other->value(LMB_TRANSPARENCY), 0x4000);
  Frame in = lmb::host::make_test_pattern(40, 20, true), a, b;
  ASSERT_EQ(host->render(in, a), PF_Err_NONE);
  ASSERT_EQ(other->render(in, b), PF_Err_NONE);
  EXPECT_EQ(a.packed(), b.packed());
}

TEST_F(AdapterTest, DamagedRecordsStartANewInstanceWithTheStartPreset) {
  std::vector<uint8_t> valid;
  {
    // The valid record comes from a preset other than the start preset set below. A damaged record
    // that was accepted after all would therefore show the wrong table.
    auto host = applied_host();
    ASSERT_EQ(host->change_param(LMB_PRESET, 2), PF_Err_NONE);
    ASSERT_EQ(host->flattened_copy(&valid), PF_Err_NONE);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte short", std::vector<uint8_t>(valid.begin(), valid.end() - 1)});
  cases.push_back({"one byte long", valid});
  cases.back().bytes.push_back(0);
  cases.push_back({"the stored bytes followed by a tail of another kind", valid});
  // Only the four tag bytes of the tail change. The length stays right, so the tag itself has to
  // be checked.
  std::copy_n("LBF2", 4, cases.back().bytes.begin() + 492);
  cases.push_back({"marker 0", valid});
  cases.back().bytes[0] = 0;
  cases.push_back({"marker 2", valid});
  cases.back().bytes[0] = 2;
  cases.push_back({"empty", {}});
  // Looks like a live record with a model pointer: that pointer must never be used.
  std::vector<uint8_t> live(sizeof(InstanceState), 0);
  // The first 8 bytes stay zero and the rest, where a live record would have its pointer, becomes
  // a pattern that is no usable address.
  for (std::size_t k = 8; k < live.size(); ++k) live[k] = 0xAB;
  cases.push_back({"live record bytes", live});

  set_default_preset(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lmb::host::Project project;
    project.sequence_data = c.bytes;
    auto host = make_host();
    ASSERT_EQ(host->load_project(project), PF_Err_NONE);
    ASSERT_TRUE(host->has_instance());
    EXPECT_EQ(host->sequence_bytes().size(), sizeof(InstanceState));
    EXPECT_EQ(table_of(model_of(*host)), builtin_table(3));
  }
  // The first case is the 500-byte record less one byte, hence 499 in the message.
  EXPECT_NE(log_text().find("Lumaband::unflatten stored instance record is damaged (499 bytes"), std::string::npos);
}

TEST_F(AdapterTest, FlattenKeepsARecordThatIsAlreadyStored) {
  auto host = applied_host();
  std::vector<uint8_t> first, second;
  ASSERT_EQ(host->flatten(&first), PF_Err_NONE);
  // Comparing handles as well as bytes shows that a second flatten leaves the record in place
  // instead of making an equal copy.
  PF_Handle stored = host->sequence_handle();
  ASSERT_EQ(host->flatten(&second), PF_Err_NONE);
  EXPECT_EQ(second, first);
  EXPECT_EQ(host->sequence_handle(), stored);
  std::vector<uint8_t> copy;
  ASSERT_EQ(host->flattened_copy(&copy), PF_Err_NONE);
  EXPECT_EQ(copy, first);

  // Bytes of no known form are kept too, for the host to hand back.
  host->set_sequence_bytes({1, 2, 3});
  ASSERT_EQ(host->flatten(&second), PF_Err_NONE);
  EXPECT_EQ(second, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(AdapterTest, FlattenFailures) {
  {
    auto host = make_host();  // no instance: no sequence data
    EXPECT_EQ(host->send(PF_Cmd_SEQUENCE_FLATTEN), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->send(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA), PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  // The casts give the braced list a single element type to loop over.
  for (PF_Cmd cmd : {PF_Cmd(PF_Cmd_SEQUENCE_FLATTEN), PF_Cmd(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA)}) {
    SCOPED_TRACE(cmd);
    auto host = applied_host();
    const std::size_t handles = EffectHost::live_handles();
    // The failure is tied to the size of the flat record. The command must then report an error,
    // leave the host's handle in out_data and keep no extra handle.
    host->fail_new_handle(kBuiltInRecordSize);
    EXPECT_EQ(host->send(cmd), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->out_data().sequence_data, host->sequence_handle());
    EXPECT_EQ(EffectHost::live_handles(), handles);

    auto locked = applied_host();
    // A failed lock differs from a failed allocation: the command returns no error, yet the new
    // handle is given back and the live record stays. The parameter change at the end shows that
    // the instance still works.
    locked->fail_lock_handle(kBuiltInRecordSize);
    const std::size_t before = EffectHost::live_handles();
    EXPECT_EQ(locked->send(cmd), PF_Err_NONE);
    EXPECT_EQ(locked->out_data().sequence_data, locked->sequence_handle());
    EXPECT_EQ(EffectHost::live_handles(), before);
    EXPECT_EQ(locked->sequence_bytes().size(), sizeof(InstanceState));  // still live
    EXPECT_EQ(locked->change_param(LMB_TRANSPARENCY, 0x8000), PF_Err_NONE);
  }
}

TEST_F(AdapterTest, InstanceSetupWithoutAHandleSetsNoState) {
  auto host = make_host();
  ASSERT_EQ(host->global_setup(), PF_Err_NONE);
  ASSERT_EQ(host->params_setup(), PF_Err_NONE);
  const std::size_t handles = EffectHost::live_handles();
  // The setup calls are made one by one so that the failure can be armed just before the instance
  // is created. Setup reports no error, and the missing instance is the only sign.
  host->fail_new_handle(sizeof(InstanceState));
  EXPECT_EQ(host->sequence_setup(), PF_Err_NONE);
  EXPECT_FALSE(host->has_instance());

  auto locked = make_host();
  ASSERT_EQ(locked->global_setup(), PF_Err_NONE);
  ASSERT_EQ(locked->params_setup(), PF_Err_NONE);
  // Here the handle is allocated before the lock fails, so it has to be disposed again or the
  // final count would be one too high.
  locked->fail_lock_handle(sizeof(InstanceState));
  EXPECT_EQ(locked->sequence_setup(), PF_Err_NONE);
  EXPECT_FALSE(locked->has_instance());
  EXPECT_EQ(EffectHost::live_handles(), handles);
}

TEST_F(AdapterTest, SetdownDisposesLiveAndStoredRecords) {
  const std::size_t handles = EffectHost::live_handles();
  {
    auto live = applied_host();
    auto stored = applied_host();
    ASSERT_EQ(stored->flatten(), PF_Err_NONE);
    // One handle for each instance, whether its record is live or stored.
    EXPECT_EQ(EffectHost::live_handles(), handles + 2);
    EXPECT_EQ(live->sequence_setdown(), PF_Err_NONE);
    EXPECT_EQ(stored->sequence_setdown(), PF_Err_NONE);
    EXPECT_EQ(EffectHost::live_handles(), handles);
    EXPECT_EQ(live->sequence_setdown(), PF_Err_NONE);  // nothing left to end
  }
  // Counted again after both hosts are destroyed, to show that their destructors neither leave a
  // handle behind nor dispose one twice.
  EXPECT_EQ(EffectHost::live_handles(), handles);
}
