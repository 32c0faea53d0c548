// Puts the module's files into the site folder, run by the build under
// Node.js (which emscripten needs anyway):
//   node bundle_site.js GLUE.js WORKER.js MODULE.wasm SITE_FOLDER
// - tarvo-codec.wasm, the module, compiled by the page as it streams in
//   where the page is served;
// - tarvo-codec-inline.js, the same bytes as base64 for a page opened from
//   disk, where the page may not fetch its own files;
// - tarvo-worker.js, the module's script and the worker's in one function
//   (tarvoWorkerMain), which the page starts as a Worker from its text.
'use strict';
const fs = require('fs');
const path = require('path');

const [glue, worker, wasm, site] = process.argv.slice(2);
const write = (name, text) => {
    const out = path.join(site, name);
    // Left alone when unchanged, so that the files' times follow their content.
    if (!fs.existsSync(out) || !fs.readFileSync(out).equals(Buffer.from(text)))
        fs.writeFileSync(out, text);
};
const bytes = fs.readFileSync(wasm);
write('tarvo-codec.wasm', bytes);
write('tarvo-codec-inline.js', "'use strict';\n// The module's bytes, for a page opened from disk.\n" +
    `self.tarvoCodecBase64 = '${bytes.toString('base64')}';\n`);
write('tarvo-worker.js', "'use strict';\n// The page's worker (codec_worker.js) after the module's script, started\n" +
    '// by the page from the text of this function.\n' +
    'function tarvoWorkerMain() {\n' + fs.readFileSync(glue, 'utf8') + '\n' +
    fs.readFileSync(worker, 'utf8') + '\n}\n');
