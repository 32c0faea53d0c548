// The page's worker: the codec's module and the browser's decoders, off the
// page's own thread, so that the page answers keys while a large picture
// decodes. The build puts this after the module's script (emscripten's
// tarvo_codec.js) inside one function, tarvoWorkerMain in tarvo-worker.js,
// which the page starts as a Worker from its own text: that works opened
// from disk, where a worker's script could not be fetched.
//
// The page sends the compiled module once ('start'), then one job at a
// time; each answer carries the size of the module's memory, which the
// page gives back, once it is idle, by starting a fresh worker when a
// picture has grown it. A job that runs the module out of memory stops the
// module; its answer says so and the page starts a fresh worker.
'use strict';

let codec = null;
let errors = null;

// A text of the module's, by the call that answers it.
const text = (at) => codec.UTF8ToString(at);

// An answer for one of the codec's errors, with its words.
const failure = (error) => ({ error, message: text(codec._tarvo_error_message(error)) });

function start(module) {
    return TarvoCodec({
        // The page compiled the module: only its instance is made here.
        instantiateWasm(imports, done) {
            WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
            return {};
        },
    }).then((m) => {
        codec = m;
        errors = {
            notCompressed: m._tarvo_error_not_compressed(),
            tooLarge: m._tarvo_error_too_large(),
            sideTooLarge: m._tarvo_error_side_too_large(),
            tooManyColours: m._tarvo_error_too_many_colours(),
            noPixels: m._tarvo_error_no_pixels(),
            notWritten: m._tarvo_error_not_written(),
        };
        // The codec's own words for the colour question and a job that ran
        // the module out of memory, so that the page says what the desktop
        // programs say.
        const texts = {
            questionDetail: text(m._tarvo_text_question_detail()),
            reduce: text(m._tarvo_text_reduce()),
            keepAll: text(m._tarvo_text_keep_all()),
            cancel: text(m._tarvo_text_cancel()),
            outOfMemory: text(m._tarvo_error_message(m._tarvo_error_out_of_memory())),
        };
        return { errors, texts };
    });
}

// ---- The module's calls ----

function withBytes(bytes, call) {
    const p = codec._malloc(Math.max(1, bytes.length));
    codec.HEAPU8.set(bytes, p);
    try {
        return call(p);
    } finally {
        codec._free(p);
    }
}

// The header's fields, from the file's first bytes.
function header(bytes) {
    return withBytes(bytes, (p) => {
        const fields = codec._malloc(12);
        try {
            if (codec._tarvo_read_header(p, bytes.length, fields) !== 0)
                return null;
            const [width, height, colours] = new Uint32Array(codec.HEAPU8.buffer, fields, 3);
            return { width, height, colours };
        } finally {
            codec._free(fields);
        }
    });
}

// Calls `use` with the decoded picture's handle and releases the picture
// once what it answers has settled.
async function withPicture(bytes, maxPixels, use) {
    const picture = withBytes(bytes, (p) => codec._tarvo_picture_decode(p, bytes.length, maxPixels));
    try {
        const error = codec._tarvo_picture_error(picture);
        if (error !== 0)
            return failure(error);
        return await use(picture, codec._tarvo_picture_width(picture),
            codec._tarvo_picture_height(picture));
    } finally {
        codec._tarvo_picture_release(picture);
    }
}

// The display colours of a decoded picture, into `out` (4 bytes a pixel),
// a band of about 256 KB at a time, made in the module and copied out.
function pictureRgba(picture, width, height, out) {
    const rows = Math.max(1, Math.floor(262144 / (4 * width)));
    for (let y = 0; y < height; y += rows) {
        const count = Math.min(rows, height - y);
        const at = codec._tarvo_picture_rgba_rows(picture, y, count);
        out.set(codec.HEAPU8.subarray(at, at + 4 * width * count), 4 * width * y);
    }
    return out;
}

// The bytes of a written file, copied out, and the file released.
function takeWritten(written) {
    try {
        const error = codec._tarvo_written_error(written);
        if (error !== 0)
            return { error, message: text(codec._tarvo_written_message(written)) };
        const at = codec._tarvo_written_bytes(written);
        return {
            bytes: codec.HEAPU8.slice(at, at + codec._tarvo_written_size(written)),
            colours: codec._tarvo_written_colours(written),
            warning: text(codec._tarvo_written_warning(written)),
        };
    } finally {
        codec._tarvo_written_release(written);
    }
}

// The compressed file of a picture prepared by the save pipeline's first
// step, which this releases: reduced to fit the 3000-entry readers or not
// (`reduce`), by the smallest encoder or the Tarvo software's own
// (`smallest`). With `reduce` not given, a picture whose file would not fit
// answers the question to ask instead, and the page asks again with the
// answer.
function rleOf(prepared, reduce, smallest) {
    try {
        const error = codec._tarvo_prepared_error(prepared);
        if (error !== 0)
            return { error, message: text(codec._tarvo_prepared_message(prepared)) };
        if (reduce == null && !codec._tarvo_prepared_fits(prepared))
            return { question: text(codec._tarvo_prepared_question(prepared)) };
        return takeWritten(codec._tarvo_encode_prepared(prepared, reduce ? 1 : 0, smallest ? 1 : 0));
    } finally {
        codec._tarvo_prepared_release(prepared);
    }
}

// ---- Other pictures, through the browser ----

async function browserBitmap(bytes) {
    try {
        return await createImageBitmap(new Blob([bytes]),
            { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    } catch (e) {
        return null;
    }
}

function bitmapRgba(bitmap) {
    const work = new OffscreenCanvas(bitmap.width, bitmap.height);
    const c = work.getContext('2d', { willReadFrequently: true });
    c.drawImage(bitmap, 0, 0);
    return c.getImageData(0, 0, bitmap.width, bitmap.height).data;
}

// ---- Jobs ----

// What a file is: a compressed picture (from its header alone), another
// picture the browser reads, or neither.
async function probe({ bytes, maxPixels }) {
    if (bytes.length >= 2 && bytes[0] === 0x52 && bytes[1] === 0x4C) {
        const h = header(bytes.subarray(0, codec._tarvo_header_size()));
        if (h) {
            if (h.width * h.height > maxPixels)
                return { error: errors.tooLarge, width: h.width, height: h.height };
            return { compressed: true, ...h };
        }
    }
    const bitmap = await browserBitmap(bytes);
    if (!bitmap)
        return { error: errors.notCompressed };
    const { width, height } = bitmap;
    bitmap.close();
    if (width * height > maxPixels)
        return { error: errors.tooLarge, width, height };
    return { compressed: false, width, height, colours: 0 };
}

// With "Trasparent" on, the pixels of the bottom-left pixel's colour are left out.
function keyOut(rgba, width, height) {
    if (width === 0 || height === 0)
        return;
    const view = new Uint32Array(rgba.buffer, rgba.byteOffset, width * height);
    const key = view[(height - 1) * width];
    for (let i = 0; i < view.length; ++i)
        if (view[i] === key)
            view[i] = 0;
}

// The picture as drawn: a compressed one as its display colours, which the
// page puts on its canvas; another as an ImageBitmap it draws.
async function render({ bytes, compressed, transparent, maxPixels, spare }) {
    if (compressed) {
        return withPicture(bytes, maxPixels, (picture, width, height) => {
            if (width === 0 || height === 0)
                return { width, height };
            // The display colours copied out of the module's memory, once,
            // into an array handed to the page without a copy: the one the
            // page handed back after its last picture where it is large
            // enough, memory already touched.
            const n = 4 * width * height;
            const rgba = spare && spare.byteLength >= n ? new Uint8ClampedArray(spare, 0, n)
                : new Uint8ClampedArray(n);
            pictureRgba(picture, width, height, rgba);
            if (transparent)
                keyOut(rgba, width, height);
            return { width, height, rgba };
        });
    }
    let bitmap = await browserBitmap(bytes);
    if (!bitmap)
        return failure(errors.notCompressed);
    const { width, height } = bitmap;
    if (transparent) {
        const rgba = bitmapRgba(bitmap);
        bitmap.close();
        keyOut(rgba, width, height);
        bitmap = await createImageBitmap(new ImageData(rgba, width, height));
    }
    return { width, height, bitmap };
}

// A save's bytes: 'rle' (rleOf's `reduce` and `smallest`), 'bmp' (16 bits
// 5-6-5 or 24, `bits`) or 'png'.
async function save({ bytes, compressed, format, bits, dotsPerMetre, maxPixels, reduce, smallest }) {
    const [dx, dy] = dotsPerMetre || [0, 0];
    if (compressed) {
        if (format === 'png') {
            const r = await withPicture(bytes, maxPixels, (picture, width, height) => {
                if (width === 0 || height === 0)
                    return { error: errors.noPixels };
                const rgba = pictureRgba(picture, width, height, new Uint8ClampedArray(4 * width * height));
                return { rgba: new ImageData(rgba, width, height) };
            });
            return r.error ? r : pngOf(r.rgba);
        }
        return withPicture(bytes, maxPixels, (picture) => (format === 'rle'
            ? rleOf(codec._tarvo_prepare_picture(picture), reduce, smallest)
            : takeWritten(codec._tarvo_encode_bmp(picture, 0, 0, 0, bits, dx, dy))));
    }
    const bitmap = await browserBitmap(bytes);
    if (!bitmap)
        return failure(errors.notCompressed);
    const { width, height } = bitmap;
    const rgba = bitmapRgba(bitmap);
    bitmap.close();
    if (format === 'png')
        return pngOf(new ImageData(rgba, width, height));
    const source = new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.length);
    return withBytes(source, (p) => (format === 'rle'
        ? rleOf(codec._tarvo_prepare_rgba(p, width, height), reduce, smallest)
        : takeWritten(codec._tarvo_encode_bmp(0, p, width, height, bits, dx, dy))));
}

async function pngOf(image) {
    const work = new OffscreenCanvas(image.width, image.height);
    work.getContext('2d').putImageData(image, 0, 0);
    const blob = await work.convertToBlob({ type: 'image/png' });
    return { bytes: new Uint8Array(await blob.arrayBuffer()) };
}

// For the benchmark: the median time of a decode of one file, the decoder
// alone and with the display colours, over `rounds` samples measured here.
// A sample times as many decodes as take 20 ms, for clocks that step by a
// millisecond.
function time({ bytes, rounds, maxPixels }) {
    return withBytes(bytes, (p) => {
        const median = (call) => {
            // Warm first (the browser compiles the module's code better once
            // it has run), then as many decodes a sample as take 20 ms.
            for (let i = 0; i < 3; ++i)
                call();
            let batch = 1;
            for (;;) {
                const s = performance.now();
                for (let i = 0; i < batch; ++i)
                    call();
                if (performance.now() - s >= 20 || batch >= 4096)
                    break;
                batch *= 2;
            }
            const t = [];
            for (let r = 0; r < rounds; ++r) {
                const s = performance.now();
                for (let i = 0; i < batch; ++i)
                    call();
                t.push((performance.now() - s) / batch);
            }
            t.sort((a, b) => a - b);
            return t[rounds >> 1];
        };
        const alone = median(() => codec._tarvo_picture_release(
            codec._tarvo_picture_decode(p, bytes.length, maxPixels)));
        // The page's step: the colours into an array outside the module,
        // as one shown is.
        let out = null;
        const step = median(() => {
            const picture = codec._tarvo_picture_decode(p, bytes.length, maxPixels);
            const width = codec._tarvo_picture_width(picture);
            const height = codec._tarvo_picture_height(picture);
            out = out || new Uint8ClampedArray(4 * width * height);
            pictureRgba(picture, width, height, out);
            codec._tarvo_picture_release(picture);
        });
        return { alone, step };
    });
}

const jobs = { start: ({ module }) => start(module), probe, render, save, time };

// One job at a time, in the order they came: a job's picture stays in the
// module's memory until it has answered.
let queue = Promise.resolve();
self.onmessage = (e) => {
    queue = queue.then(() => run(e.data));
};

async function run(message) {
    const { id, job } = message;
    let answer;
    try {
        answer = await jobs[job](message);
    } catch (error) {
        // The module stopped (out of memory, say): the page starts another.
        answer = { failed: String((error && error.message) || error) };
    }
    answer.memory = codec ? codec.HEAPU8.length : 0;
    const transfer = [];
    if (answer.bitmap)
        transfer.push(answer.bitmap);
    if (answer.bytes)
        transfer.push(answer.bytes.buffer);
    if (answer.rgba)
        transfer.push(answer.rgba.buffer);
    self.postMessage({ id, ...answer }, transfer);
}
