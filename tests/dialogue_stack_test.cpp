// The dialogue stack: its size is the host's setting, and the deepest stack that real
// dialogues reach (menus, the editor, a send with blanks and a copied attachment, a
// send to all users) stays well inside the default size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "forms/module.h"
#include "runtime/dialogue.h"
#include "tests/support/scripted_host.h"

namespace {

TEST(DialogueStack, TheHostsSettingSizesEveryStack) {
  scripted::Options options;
  options.dialogue_stack_size = 192 * 1024;
  scripted::ScriptedHost board(options);
  EXPECT_EQ(dialogue_stack_size(), 192u * 1024u);
}

TEST(DialogueStack, RealDialoguesStayWellInsideTheDefaultStack) {
  scripted::ScriptedHost board;
  board.add_user("EDITH", {"EDITOR"}, 1000);
  board.add_user("PAUL", {});
  board.write_file("FILES/PRICES.TXT", std::string(20000, 'p'));
  board.add_form("ORDER", "An order", "Dear @@TOREALNAME, @@DEPT sends @@ITEM.\r",
                 "", "FILES\\PRICES.TXT");

  board.login(0, "EDITH");
  board.enter_module(0, "F");
  for (const char* line : {"LIST", "NEW", "MEMO", "A memo", "", "First line", "/S", "",
                           "ORDER", "V", "W", "PAUL", "", "Y", "C", "N", "Sales", "a pen",
                           "A", "N", "N", "Sales", "a pen", "X", "X"}) {
    board.type(0, line);
  }
  EXPECT_EQ(board.mail_for("PAUL").size(), 2u);

  const std::size_t deepest = dialogue_stack_high_water(0);
  std::printf("deepest dialogue stack: %zu bytes of %zu\n", deepest, dialogue_stack_size());
  RecordProperty("deepest_stack_bytes", static_cast<int>(deepest));
  EXPECT_GT(deepest, 0u);
  EXPECT_LT(deepest, dialogue_stack_size() / 2);
}

}  // namespace
