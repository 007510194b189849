// The browser terminal in a real Chromium: a caller registers and sends a form with a
// file chosen in the page's file picker; the recipient, in a second page sized narrow,
// reads it re-flowed to that width and downloads the file through its one-time link,
// byte for byte, and a narrower window re-flows his mail list; a page from another origin
// gets no terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdirSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { Board, Terminal, launchBrowser, chromiumPath } from "./board.mjs";

const artefacts = process.env.TORVA_TEST_ARTEFACTS || ".";
let board;
let browser;

before(async () => {
  assert.ok(chromiumPath(), "Chromium was not found: install Debian's chromium (scripts/deps.sh) or set TORVA_CHROMIUM");
  board = new Board();
  board.sysop(["user", "add", "BOB", "--password", "bob-secret-1"]);
  const form = board.file("memo.txt",
    "Name: MEMO\nDescription: A short memo\n\n" +
    "Dear @@TOUSERID, here is the file about @@SUBJECT that I promised you, together with a few " +
    "words that make this line long enough to be wrapped at a narrow screen width.\n");
  board.sysop(["form", "import", form]);
  await board.start();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (board) board.stop();
});

test("a caller registers in the page and sends a form with a file from the picker; the recipient reads it at his width and downloads the file whole", async () => {
  const file = randomBytes(50000);
  const upload = board.file("report.bin", file);

  // The recipient first, in a narrow window: the width his session reports is his.
  const bob = await Terminal.open(browser, board.url, { width: 520, height: 640 });
  const cols = await bob.page.evaluate(() => window.torvaTerminal.cols);
  assert.ok(cols >= 40 && cols < 70, "a narrow page has a narrow terminal, got " + cols);
  await bob.line("BOB");
  await bob.waitFor("Password");
  await bob.line("bob-secret-1");
  await bob.waitFor("Your choice");
  assert.match(await bob.screen(), new RegExp("Screen width \\(now " + cols + ", by your terminal\\)"));

  const alice = await Terminal.open(browser, board.url);
  await alice.line("NEW");
  for (const [prompt, answer] of [["Choose a user-ID", "ALICE WEB"], ["Choose a password", "alice-secret-1"],
    ["Type the password again", "alice-secret-1"], ["Your real name", "Alice Web"],
    ["line 1", ""], ["line 2", ""], ["line 3", ""], ["line 4", ""], ["Phone", ""], ["Birthday", ""],
    ["Screen width", ""]]) {
    await alice.waitFor(prompt);
    await alice.line(answer);
  }
  await alice.waitFor("Your choice");
  await alice.page.screenshot({ path: join(artefacts, "web-terminal.png") });

  await alice.clear();
  await alice.line("F");
  await alice.waitFor("type a form's name");
  await alice.line("MEMO");
  await alice.waitFor("Form menu");
  await alice.line("W");
  await alice.waitFor("Send to which user");
  await alice.line("BOB");
  await alice.waitFor("Topic of the message");
  await alice.line("The report");
  await alice.waitFor("Send a file with the message");
  await alice.line("Y");   // the form has no default file: the upload is the one choice
  await alice.waitFor("B from your browser");
  await alice.line("B");
  await alice.page.waitForSelector("#upload:not([hidden])");
  await alice.page.setInputFiles("#upload-file", upload);
  await alice.page.click("#upload-send");
  await alice.waitFor("File received (49 KiB)");
  await alice.waitFor("receipt-requested");
  await alice.line("N");
  await alice.waitFor("SUBJECT");
  await alice.line("the budget");
  await alice.waitFor("The form was sent to BOB");

  // The recipient reads it: re-flowed to his width, with the file by link.
  await bob.clear();
  await bob.line("M");
  await bob.waitFor("X back:");
  const list = await bob.screen();
  const number = list.match(/^[ *RF]+(\d+)\s+ALICE WEB/m);
  assert.ok(number, "the message is listed:\n" + list);
  await bob.clear();
  await bob.line("R " + number[1]);
  const shown = await bob.waitFor("A file is attached");
  const body = (await bob.waitFor("X back:")).split("\n").filter((l) => /promised|words|wrapped|budget/.test(l));
  assert.ok(body.length >= 2, "the text is wrapped onto several lines:\n" + shown);
  for (const l of body) assert.ok(l.length <= cols, "a line wider than the page: " + l);

  const downloaded = bob.page.waitForEvent("download");
  await bob.line("F " + number[1]);
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), "report.bin", "the file keeps the name it was uploaded with");
  const saved = join(board.parent, "saved.bin");
  await download.saveAs(saved);
  assert.ok(readFileSync(saved).equals(file), "the downloaded file differs from the uploaded one");

  // A narrower window re-flows what the board shows next: the mail list fits the new width.
  await bob.page.setViewportSize({ width: 330, height: 640 });
  let narrow = cols;
  for (let i = 0; i < 40 && narrow >= cols; i++) {
    await bob.page.waitForTimeout(50);
    narrow = await bob.page.evaluate(() => window.torvaTerminal.cols);
  }
  assert.ok(narrow < cols, "the terminal follows the window");
  await bob.page.waitForTimeout(300);   // the page has told the board
  await bob.clear();
  await bob.line("L");
  const listing = (await bob.waitFor(/ALICE[\s\S]*back:\s*$/)).split("\n").filter((l) => l.length > 0);
  assert.ok(listing.some((l) => /ALICE/.test(l)), "the list shows the message:\n" + listing.join("\n"));
  for (const l of listing) assert.ok(l.length <= narrow, "a listed line wider than the window: " + l);

  // The link was for one fetch only.
  const again = await bob.page.evaluate(async () => {
    const links = performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/file/"));
    const r = await fetch(links[links.length - 1]);
    return r.status;
  });
  assert.equal(again, 404);
});

test("a page of another origin cannot open a terminal", async () => {
  const page = await browser.newPage();
  await page.goto("about:blank");
  const wsUrl = board.url.replace("http://", "ws://") + "term";
  const outcome = await page.evaluate((url) => new Promise((resolve) => {
    const ws = new WebSocket(url, "torva");
    ws.onopen = () => resolve("opened");
    ws.onerror = () => resolve("refused");
    setTimeout(() => resolve("timeout"), 5000);
  }), wsUrl);
  assert.equal(outcome, "refused");
});
