/*
 * Exercises the keyed parameter store and the plugin's slot accessors that read from it. The first
 * tests run define and fetch on a bare Params; the later ones build a Plugin with 15 slots and
 * reach the same entries both by accessor and by key. References are often compared by address,
 * which tells a replaced entry from one that only changed its value. Failed lookups are expected
 * to throw ParamError rather than return a default.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/fixed_point.h"
#include "model/plugin.h"

using lmb::Params;
using lmb::Plugin;

TEST(Params, CombineAppendsTheIndexInDecimal) {
  const struct {
    const char* prefix;
    int index;
    const char* key;
  } cases[] = {
      {"param_rgb_", 0, "param_rgb_0"},
      {"param_pos_", 14, "param_pos_14"},
      {"param_pos_", 12, "param_pos_12"},
      {"param_gs_", -3, "param_gs_-3"},
  };
  // The index keeps its sign, so -3 yields "param_gs_-3", a key distinct from that of any real
  // slot.
  for (const auto& c : cases) EXPECT_EQ(Params::combine(c.prefix, c.index), c.key);
}

TEST(Params, DefineMakesZeroedValuesAndReplacesEarlierEntries) {
  Params p;
  auto& first = p.define<lmb::ParamFloatSlider>("k");
  EXPECT_EQ(first.get_type(), lmb::ParamType::FloatSlider);
  EXPECT_EQ(first.value, 0.0f);
  EXPECT_EQ(first.min, 0.0f);
  EXPECT_EQ(first.max, 0.0f);
  first.value = 0.25f;

  // From here on `first` serves only for its address, because its entry has been replaced. The
  // size of 1 shows that the second define did not add an entry, and the value of 0 that the 0.25
  // was not carried over.
  auto& second = p.define<lmb::ParamFloatSlider>("k");
  EXPECT_NE(&first, &second);
  EXPECT_EQ(&p.fetch<lmb::ParamFloatSlider>("k"), &second);
  EXPECT_EQ(second.value, 0.0f);
  EXPECT_EQ(p.size(), 1u);

  // A key can be redefined with another class.
  p.define<lmb::ParamBool>("k").value = true;
  EXPECT_TRUE(p.fetch<lmb::ParamBool>("k").value);
}

TEST(Params, FetchOfAMissingOrMistypedKeyThrowsNamingKeyAndClasses) {
  Params p;
  p.define<lmb::ParamInt>("mode");
  try {
    // The message has to name the stored class as well as the requested one. FAIL is reached only
    // if fetch returns, and it ends the test.
    p.fetch<lmb::ParamFloat>("mode");
    FAIL() << "no exception";
  } catch (const lmb::ParamError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("\"mode\""), std::string::npos) << what;
    EXPECT_NE(what.find("ParamInt"), std::string::npos) << what;
    EXPECT_NE(what.find("ParamFloat"), std::string::npos) << what;
  }
  try {
    // Nothing is stored under this key, so the message can name only the key and the requested
    // class.
    p.fetch<lmb::ParamRGBAFloat>("param_rgb_99");
    FAIL() << "no exception";
  } catch (const lmb::ParamError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("\"param_rgb_99\""), std::string::npos) << what;
    EXPECT_NE(what.find("ParamRGBAFloat"), std::string::npos) << what;
  }
  // The sliders and plain floats are different classes even though both hold a float.
  p.define<lmb::ParamFloatSlider>("transparency");
  EXPECT_THROW(p.fetch<lmb::ParamFloat>("transparency"), lmb::ParamError);
}

TEST(PluginStore, InitDefinesEveryKeyWithItsStartValue) {
  Plugin m(15);
  const Params& p = m.get_params();
  // Five plugin-wide keys plus five per slot (position, colour, extra, gs, on/off): 5 + 15 * 5 =
  // 80.
  EXPECT_EQ(p.size(), 80u);

  EXPECT_EQ(p.fetch<lmb::ParamInt>("mode").value, 0);
  const auto& transp = p.fetch<lmb::ParamFloatSlider>("transparency");
  EXPECT_EQ(transp.value, 0.8f);
  EXPECT_EQ(transp.min, 0.0f);
  EXPECT_EQ(transp.max, 1.0f);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("scale").value, 1);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("param_sharp").value, 0);
  EXPECT_EQ(p.fetch<lmb::ParamInt>("saturation").value, 0);

  EXPECT_EQ(m.param_pos(0).value, 1.0f);
  EXPECT_EQ(m.param_pos(4).value, 0.91f);
  EXPECT_EQ(m.param_pos(12).value, 0.0f);
  EXPECT_EQ(m.param_on_off(12).value, 1.0f);
  EXPECT_EQ(m.param_on_off(13).value, 0.0f);
  EXPECT_EQ(m.param_on_off(14).value, 0.0f);
  EXPECT_TRUE(m.param_gs(4).value);
  EXPECT_TRUE(m.param_extra(4).value);
  EXPECT_FALSE(m.param_gs(5).value);
  EXPECT_EQ(m.param_rgb(0).r, 0.99f);
  EXPECT_EQ(m.param_rgb(0).g, 0.06f);
  EXPECT_EQ(m.param_rgb(0).b, 0.05f);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(m.param_rgb(i).a, 0.8f) << i;
    EXPECT_EQ(m.param_pos(i).min, 0.0f) << i;
    EXPECT_EQ(m.param_pos(i).max, 1.0f) << i;
  }
  // The store keeps 0.8f itself, while the plugin's own member holds the stepped value, so the two
  // must not be compared directly.
  EXPECT_EQ(m.transparency, lmb::transparency_step(0.8f));  // on its 16.16 step
  EXPECT_EQ(m.scale, 1);
  EXPECT_EQ(m.saturation, 0);
  // The size is the count given to the constructor, although slots 13 and 14 are off.
  EXPECT_EQ(m.get_range_size(), 15);
}

TEST(PluginStore, WritersAreNotClampedToTheSliderBounds) {
  Plugin m(15);
  // The accessor returns a reference to the entry, so the write goes straight into the field; min
  // and max are only data beside it.
  m.param_pos(3).value = 1.5f;
  EXPECT_EQ(m.param_pos(3).value, 1.5f);
  EXPECT_EQ(m.param_pos(3).max, 1.0f);
}

TEST(PluginStore, AccessorsOutsideTheSlotsThrow) {
  Plugin m(15);
  EXPECT_THROW(m.param_pos(15), lmb::ParamError);
  EXPECT_THROW(m.param_rgb(-1), lmb::ParamError);
  // A rebuild that asks for slots the store lacks leaves the model as it was.
  const auto before = std::vector<uint32_t>(m.table, m.table + Plugin::TABLE_SIZE);
  // Sixteen ranges would need slot 15, one past the last valid index of 14.
  EXPECT_THROW(m.rebuild(16), lmb::ParamError);
  EXPECT_EQ(m.get_range_size(), 15);
  EXPECT_EQ(std::vector<uint32_t>(m.table, m.table + Plugin::TABLE_SIZE), before);
}

// The slot accessors hold on to what they found, but never past a change of the store.
TEST(PluginStore, SlotAccessorsFollowRedefinedAndRemovedKeys) {
  Plugin m(15);
  lmb::ParamFloatSlider& first = m.param_pos(3);
  EXPECT_EQ(&m.param_pos(3), &first);

  auto& again = m.get_params().define<lmb::ParamFloatSlider>("param_pos_3");
  again.value = 0.125f;
  // The accessor has to notice the redefinition, since the entry it found before is no longer the
  // one in the store.
  EXPECT_EQ(&m.param_pos(3), &again);
  EXPECT_EQ(m.param_pos(3).value, 0.125f);

  // The key still exists but with another class, so the accessor must fail just as a typed fetch
  // does.
  m.get_params().define<lmb::ParamInt>("param_gs_4");
  EXPECT_THROW(m.param_gs(4), lmb::ParamError);
  EXPECT_THROW(m.param_rgb(-1), lmb::ParamError);
  EXPECT_THROW(m.param_extra(15), lmb::ParamError);
  EXPECT_THROW(m.param_on_off(1000), lmb::ParamError);

  m.get_params().clear();
  EXPECT_THROW(m.param_pos(3), lmb::ParamError);
  m.init(15);
  EXPECT_EQ(m.param_pos(3).value, m.get_params().fetch<lmb::ParamFloatSlider>("param_pos_3").value);
  EXPECT_EQ(&m.param_pos(3), &m.get_params().fetch<lmb::ParamFloatSlider>("param_pos_3"));

  // A store put in place of the model's own is read, not the old one.
  Plugin other(15);
  other.param_pos(3).value = 0.75f;
  // Assigning the store shares the entries instead of cloning them: both plugins then return the
  // same address, and a write through one is seen by the other.
  m.get_params() = other.get_params();
  EXPECT_EQ(&m.param_pos(3), &other.param_pos(3));
  // The move empties the model's store. The entries live on in `taken`, yet the accessor must not
  // reach them any more.
  Params taken = std::move(m.get_params());
  EXPECT_THROW(m.param_pos(3), lmb::ParamError);
}
