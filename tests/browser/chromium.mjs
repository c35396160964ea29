// chromium.mjs - the one way the browser tests start Chromium: Debian's
// Chromium found on PATH, never a downloaded one, headless, with a fresh
// profile that is removed afterwards.
//
//   await withPage(async (page) => { ... });
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// Nothing but the page under test may use the network, and nothing of an
// earlier run may linger in the profile.
const chromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function chromiumOnPath() {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

export async function withPage(visit) {
  const profile = mkdtempSync(join(tmpdir(), "dovra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    args: chromiumFlags,
  });
  try {
    await visit(context.pages()[0] ?? (await context.newPage()));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
