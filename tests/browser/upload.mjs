// upload.mjs - one visitor at a form with a file field, in headless
// Chromium: open the page, type the fields, choose the file, send, and
// report where the browser landed.
//
// Usage: node upload.mjs PAGE_URL FIELDS_JSON FILE SCREENSHOT.png
//   FIELDS_JSON: {"name": ..., ...}, what the visitor types into the fields
//   of those names; FILE goes into the form's file field.
// Prints one JSON object {url, text} describing the final page and keeps a
// screenshot of it. The caller judges the result.

import { withPage } from "./chromium.mjs";

async function main() {
  const [pageUrl, fieldsJson, file, screenshot] = process.argv.slice(2);
  if (!pageUrl || !fieldsJson || !file || !screenshot) {
    console.error("usage: node upload.mjs PAGE_URL FIELDS_JSON FILE SCREENSHOT.png");
    process.exit(2);
  }
  const fields = JSON.parse(fieldsJson);
  await withPage(async (page) => {
    await page.goto(pageUrl);
    for (const [name, value] of Object.entries(fields)) {
      await page.fill(`[name="${name}"]`, value);
    }
    await page.setInputFiles("input[type=file]", file);
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    await page.waitForLoadState("load");
    await page.screenshot({ path: screenshot, fullPage: true });
    const text = await page.evaluate(() => document.body.innerText);
    console.log(JSON.stringify({ url: page.url(), text }));
  });
}

await main();
