/*
 * Checks the macro table through its C interface and by reading the entries array and count
 * directly. Each TableFixture test starts from a fresh table that already holds one seed entry, so
 * names a test adds begin at index 1. The tests pin down that names match whole and without regard
 * to case, that a repeated set changes the entry in place, and that the table owns copies of what
 * it is given. They also cover the slot variants and the literal mark on an entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "macro/macro_table.h"

namespace {

struct TableFixture : ::testing::Test {
  MacroTable* table = create_macro_table();
  // Runs even when an ASSERT leaves the test body early, so each test frees its own table.
  ~TableFixture() override { free_macro_table(table); }
  std::string name_at(int i) const { return table->entries[i]->name; }
  std::string value_at(int i) const { return table->entries[i]->value; }
};

TEST_F(TableFixture, NewTableHoldsOnlyTheSeedEntry) {
  ASSERT_EQ(table->count, 1);
  EXPECT_EQ(name_at(0), "JUNKMACRO");
  EXPECT_EQ(value_at(0), "JUNKMACRO's value is right here");
  EXPECT_EQ(macro_defined(table, "JUNKMACRO"), 1);
}

TEST_F(TableFixture, NewNamesAppendAndExistingNamesChangeInPlace) {
  set_macro(table, "A", "1");
  set_macro(table, "B", "2");
  set_macro(table, "A", "one");
  set_macro(table, "JUNKMACRO", "junk");
  ASSERT_EQ(table->count, 3);
  EXPECT_EQ(name_at(1), "A");
  EXPECT_EQ(value_at(1), "one");
  EXPECT_EQ(name_at(2), "B");
  EXPECT_EQ(value_at(2), "2");
  EXPECT_STREQ(macro_value(table, "JUNKMACRO"), "junk");
}

TEST_F(TableFixture, NamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  set_macro(table, "ToUserId", "fred");
  set_macro(table, "TOUSERID", "FRED");
  ASSERT_EQ(table->count, 2);
  EXPECT_EQ(name_at(1), "ToUserId");
  EXPECT_STREQ(macro_value(table, "touserid"), "FRED");
  EXPECT_EQ(macro_defined(table, "junkmacro"), 1);
}

TEST_F(TableFixture, UnknownNamesAreNotDefined) {
  // The last two names are one longer than the seed's name and a prefix of it, so a match on part
  // of a name would show up here.
  for (const char* name : {"", "NOPE", "JUNKMACROX", "JUNK"}) {
    EXPECT_STREQ(macro_value(table, name), "<Not defined>") << name;
    EXPECT_EQ(macro_defined(table, name), 0) << name;
  }
}

TEST_F(TableFixture, TheTableKeepsItsOwnCopies) {
  char name[] = "N";
  char value[] = "v1";
  set_macro(table, name, value);
  name[0] = 'X';
  // Turns the caller's buffer into "v9"; the table must still answer "v1".
  value[1] = '9';
  EXPECT_STREQ(macro_value(table, "N"), "v1");
  EXPECT_EQ(macro_defined(table, "X"), 0);
}

TEST_F(TableFixture, SettingAMacroToItsOwnValueKeepsTheValue) {
  set_macro(table, "SELF", "kept across the copy");
  // The new value comes from the table itself, so the old text may not be discarded before it has
  // been copied.
  set_macro(table, "SELF", macro_value(table, "SELF"));
  EXPECT_STREQ(macro_value(table, "SELF"), "kept across the copy");
}

TEST_F(TableFixture, EmptyValuesAreValues) {
  set_macro(table, "E", "");
  EXPECT_EQ(macro_defined(table, "E"), 1);
  EXPECT_STREQ(macro_value(table, "E"), "");
}

TEST_F(TableFixture, SetAtASlotChangesTheEntrySetMacroWould) {
  set_macro(table, "A", "1");
  set_macro(table, "B", "2");
  // The seed is entry 0, A is 1 and B is 2, which is why slot 2 fits B.
  set_macro_at(table, 2, "B", "two");    // the slot holds the name
  set_macro_at(table, 1, "b", "zwei");   // it does not: the name is looked up
  // The count is 3 here, so C lands at index 3, not at 9.
  set_macro_at(table, 9, "C", "3");      // past the end: a new last entry
  set_macro_at(table, 1, "a", "x");
  ASSERT_EQ(table->count, 4);
  EXPECT_EQ(name_at(1), "A");
  EXPECT_EQ(value_at(1), "x");
  EXPECT_EQ(name_at(2), "B");
  EXPECT_EQ(value_at(2), "zwei");
  EXPECT_EQ(name_at(3), "C");
  EXPECT_EQ(value_at(3), "3");
}

TEST_F(TableFixture, AValueTakesTheKindOfTheRoutineThatSetItLast) {
  set_literal_macro(table, "L", "@@L");
  set_macro(table, "M", "@@M");
  EXPECT_EQ(macro_entry(table, "l")->literal, 1);
  EXPECT_EQ(macro_entry(table, "M")->literal, 0);
  set_macro(table, "L", "typed");                  // a blank answer over a literal value
  // L took index 1 and M index 2, so this slot matches its name.
  set_literal_macro_at(table, 2, "M", "stored");   // a stored value over macro text
  EXPECT_EQ(macro_entry(table, "L")->literal, 0);
  EXPECT_EQ(macro_entry(table, "M")->literal, 1);
  EXPECT_STREQ(macro_value(table, "M"), "stored");
  set_literal_macro_at(table, 9, "N", "new");      // past the end: a new literal entry
  EXPECT_EQ(macro_entry(table, "N")->literal, 1);
  EXPECT_EQ(macro_entry(table, "NONE"), nullptr);
}

TEST_F(TableFixture, AValueSetAgainMayBeShorterLongerOrAPartOfItself) {
  set_macro(table, "V", "a first value");
  set_macro(table, "V", "short");
  EXPECT_STREQ(macro_value(table, "V"), "short");
  set_macro(table, "V", "");
  EXPECT_STREQ(macro_value(table, "V"), "");
  set_macro(table, "V", "a value longer than the first one");
  EXPECT_STREQ(macro_value(table, "V"), "a value longer than the first one");
  // Skips the 8 characters of "a value ", so the source is the tail of the value being replaced.
  set_macro(table, "V", macro_value(table, "V") + 8);
  EXPECT_STREQ(macro_value(table, "V"), "longer than the first one");
  set_macro(table, "W", macro_value(table, "V"));
  set_macro(table, "V", "x");
  EXPECT_STREQ(macro_value(table, "W"), "longer than the first one") << "each entry has its own copy";
}

TEST(MacroTableFree, IgnoresNone) { free_macro_table(nullptr); }

}  // namespace
