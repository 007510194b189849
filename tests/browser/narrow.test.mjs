// The browser terminal on a phone-sized page: a caller whose stored width is wide (the
// width of the window he first called from) calls from a 40-column page, and nothing the
// board shows him breaks over a row: the menu, who is online, the mail list and a form
// re-flowed for the wide window, which the reader re-wraps.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Board, Terminal, launchBrowser, chromiumPath } from "./board.mjs";

let board;
let browser;

before(async () => {
  assert.ok(chromiumPath(), "Chromium was not found: install Debian's chromium (scripts/deps.sh) or set TORVA_CHROMIUM");
  board = new Board();
  board.sysop(["user", "add", "CAROL", "--password", "carol-secret-1"]);
  const form = board.file("memo.txt",
    "Name: MEMO\nDescription: A short memo\n\n" +
    "Dear @@TOUSERID, here is the note that I promised you, together with a few words that make " +
    "this line long enough to be wrapped at a narrow screen width, and then some more words.\n");
  board.sysop(["form", "import", form]);
  await board.start();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (board) board.stop();
});

// xterm's rows that continue the row before: a line the board sent wider than the page.
function wrappedRows(t) {
  return t.page.evaluate(() => {
    const b = window.torvaTerminal.buffer.active;
    const rows = [];
    for (let i = 1; i < b.length; i++) if (b.getLine(i).isWrapped) rows.push(b.getLine(i - 1).translateToString(true));
    return rows;
  });
}

test("a caller whose stored width is wide reads the board on a phone-sized page without a line breaking", async () => {
  const wide = await Terminal.open(browser, board.url, { width: 1200, height: 640 });
  await wide.line("CAROL");
  await wide.waitFor("Password");
  await wide.line("carol-secret-1");
  await wide.waitFor("Your choice");
  await wide.clear();
  await wide.line("/F MEMO CAROL");   // to herself, re-flowed to the wide width stored at this login
  await wide.waitFor("Your choice");
  await wide.line("G");
  await wide.page.context().close();

  const phone = await Terminal.open(browser, board.url, { width: 390, height: 700 });
  const cols = await phone.page.evaluate(() => window.torvaTerminal.cols);
  assert.ok(cols <= 50, "a phone-sized page has a narrow terminal, got " + cols);
  await phone.line("CAROL");
  await phone.waitFor("Password");
  await phone.line("carol-secret-1");
  await phone.waitFor("Your choice");
  assert.match(await phone.screen(), /by your\s+terminal\)/);
  await phone.line("O");
  await phone.waitFor("Enter back:");
  await phone.line("");
  await phone.waitFor("Your choice");
  await phone.clear();
  await phone.line("M");
  await phone.waitFor("back:");
  await phone.line("");
  await phone.waitFor("promised");
  await phone.waitFor("back:");
  assert.deepEqual(await wrappedRows(phone), [], "lines wider than the page's " + cols + " columns");
});
