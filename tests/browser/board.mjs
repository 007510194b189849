// Test support for the browser tests: a real torva-bbs on a fresh data directory, set up
// with the sysop tool, and a Debian Chromium driven by playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);

export const BBS = process.env.TORVA_BBS_PROGRAM;
export const SYSOP_TOOL = process.env.TORVA_SYSOP_PROGRAM;
export const SYSOP_PASSWORD = "sysop-secret-1";

// The browser: a setting (TORVA_CHROMIUM), else chromium on PATH.
export function chromiumPath() {
  if (process.env.TORVA_CHROMIUM) return process.env.TORVA_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

export class Board {
  constructor() {
    this.parent = mkdtempSync(join(tmpdir(), "torva-web-"));
    this.dir = join(this.parent, "board");
    this.sysop(["init", "--sysop-password", SYSOP_PASSWORD]);
  }
  sysop(args) {
    return execFileSync(SYSOP_TOOL, ["--data-dir", this.dir, ...args], { encoding: "utf8" });
  }
  file(name, bytes) {
    const path = join(this.parent, name);
    writeFileSync(path, bytes);
    return path;
  }
  // Starts the board; resolves when it has announced its ports.
  start() {
    this.process = spawn(BBS, ["--data-dir", this.dir, "--port", "0", "--ssh-port", "off", "--web-port", "0",
      "--durable", "no"], { stdio: ["ignore", "pipe", "inherit"] });
    return new Promise((resolve, reject) => {
      let said = "";
      const timer = setTimeout(() => reject(new Error("the board did not start: " + said)), 15000);
      this.process.stdout.on("data", (chunk) => {
        said += chunk;
        const web = said.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
        if (web && said.includes("Stop it")) {
          clearTimeout(timer);
          this.url = "http://127.0.0.1:" + web[1] + "/";
          resolve(this.url);
        }
      });
      this.process.on("exit", (code) => reject(new Error("the board exited with " + code + ": " + said)));
    });
  }
  stop() {
    if (this.process && this.process.exitCode === null) this.process.kill("SIGTERM");
    rmSync(this.parent, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  const { chromium } = require("playwright-core");
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// A terminal page: what it shows, typing into it, waiting for a text.
export class Terminal {
  constructor(page) { this.page = page; }
  static async open(browser, url, size = { width: 1000, height: 640 }) {
    const context = await browser.newContext({ viewport: size, acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(url);
    const t = new Terminal(page);
    await t.waitFor("User-ID");
    return t;
  }
  screen() {
    return this.page.evaluate(() => {
      const rows = document.querySelector(".xterm-rows");
      return rows ? Array.from(rows.children).map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n") : "";
    });
  }
  async waitFor(text, ms = 10000) {
    const until = Date.now() + ms;
    for (;;) {
      const s = await this.screen();
      if (typeof text === "string" ? s.includes(text) : text.test(s)) return s;
      if (Date.now() > until) throw new Error("waited for " + text + "; the screen shows:\n" + s);
      await this.page.waitForTimeout(50);
    }
  }
  async line(text) {
    await this.page.keyboard.type(text);
    await this.page.keyboard.press("Enter");
  }
  // Clears the screen between steps so the next wait sees only what is new.
  async clear() { await this.page.evaluate(() => window.torvaTerminal && window.torvaTerminal.clear()); }
}
