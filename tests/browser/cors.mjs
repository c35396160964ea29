// cors.mjs - a page of one origin sends a form with fetch() to Dovra on
// another, in headless Chromium, and tells what its script could read.
//
// Usage: node cors.mjs PAGE_URL FIELDS_JSON PREFLIGHT MARK
//   PAGE_URL: the page with the form (cors.html); its script posts to the
//   program's URL that the page names. FIELDS_JSON: what the visitor types.
//   PREFLIGHT: "1" to send an Accept that a browser asks about first
//   (a quote in it is no CORS-safelisted byte), "0" for one it does not.
//   MARK: put in the program's URL as ?case=MARK, so that the web server's
//   log tells this request from the others.
// Prints one JSON object {status, body} as the script saw the answer, or
// {error} when the browser kept the answer from it.

import { withPage } from "./chromium.mjs";

async function main() {
  const [pageUrl, fieldsJson, preflight, mark] = process.argv.slice(2);
  if (!pageUrl || !fieldsJson || !preflight || !mark) {
    console.error("usage: node cors.mjs PAGE_URL FIELDS_JSON PREFLIGHT MARK");
    process.exit(2);
  }
  const fields = JSON.parse(fieldsJson);
  await withPage(async (page) => {
    await page.goto(pageUrl);
    for (const [name, value] of Object.entries(fields)) await page.fill(`[name=${name}]`, value);
    const accept = preflight === "1" ? 'application/json; q="1"' : "application/json";
    const seen = await page.evaluate(async ([accept, mark]) => {
      const form = document.getElementById("contact");
      try {
        const reply = await fetch(form.action + "?case=" + mark, {
          method: "POST",
          body: new FormData(form),
          headers: { Accept: accept },
        });
        return { status: reply.status, body: await reply.json() };
      } catch (error) {
        return { error: String(error) };
      }
    }, [accept, mark]);
    console.log(JSON.stringify(seen));
  });
}

await main();
