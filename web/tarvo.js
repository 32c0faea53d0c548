// The page's viewer: opens pictures (picker, drop, paste), shows them,
// saves and converts them, all in the browser. Pictures are decoded in a
// worker (tarvo-worker.js): compressed files by the codec's WebAssembly
// module, every other picture by the browser's own decoders. Nothing is
// sent anywhere.
'use strict';

(function () {
    // The build writes the title into the page (index.html.in).
    const TITLE = document.title;
    // The largest picture the page opens: its colour words, its display
    // colours and the canvas's copy all fit a browser tab's memory.
    const MAX_PIXELS = 64 * 1024 * 1024;
    // The resolution the desktop tools write for a picture that states none
    // (Qt's 100 dots an inch), so that the page's bitmaps are theirs byte for byte.
    const DEFAULT_DOTS_PER_METRE = 3937;

    const $ = (id) => document.getElementById(id);
    const canvas = $('Image1');
    const context = canvas.getContext('2d');

    // The opened files, in the order they came, and the one shown. Each is
    // kept as its file's bytes, whatever its kind, and decoded again in the
    // worker whenever it is shown or saved.
    const files = [];
    let current = -1;
    let zoomLevel = 0; // the area is the picture's fitted size times 2 ** zoomLevel
    let loaded = false;

    // ---- The codec's worker ----

    // The module is compiled once, as the page starts: as it streams in
    // where the page is served, from the bytes inlined in
    // tarvo-codec-inline.js where it is opened from disk (which may fetch
    // nothing). Each worker started after is given the compiled module.
    function compileCodec() {
        const url = 'tarvo-codec.wasm';
        if (location.protocol.startsWith('http')) {
            return WebAssembly.compileStreaming(fetch(url)).catch(() =>
                fetch(url).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
        }
        return new Promise((resolve, reject) => {
            const script = document.createElement('script');
            script.src = 'tarvo-codec-inline.js';
            script.onload = () => resolve(base64Bytes(self.tarvoCodecBase64));
            script.onerror = () => reject(new Error('tarvo-codec-inline.js did not load'));
            document.head.append(script);
        }).then((bytes) => WebAssembly.compile(bytes));
    }

    function base64Bytes(text) {
        if (Uint8Array.fromBase64)
            return Uint8Array.fromBase64(text);
        const raw = atob(text);
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; ++i)
            bytes[i] = raw.charCodeAt(i);
        return bytes;
    }

    const codecModule = compileCodec();
    // The worker's script, from the text of tarvoWorkerMain (tarvo-worker.js).
    const workerUrl = URL.createObjectURL(new Blob([`(${tarvoWorkerMain})();`],
        { type: 'text/javascript' }));
    let worker = null;
    let workerReady = null;
    let firstMemory = 0; // the module's memory at its start, in bytes
    let errors = {};     // the module's error values (web_codec.cpp)
    let texts = {};      // the codec's words the page shows (save_messages.h)
    const waiting = new Map();
    let nextJob = 1;

    function startWorker() {
        worker = new Worker(workerUrl);
        worker.onmessage = (e) => {
            const answer = waiting.get(e.data.id);
            waiting.delete(e.data.id);
            answer(e.data);
        };
        worker.onerror = (e) => {
            for (const answer of waiting.values())
                answer({ failed: e.message || 'the worker stopped' });
            waiting.clear();
        };
        workerReady = codecModule.then((module) => post('start', { module })).then((a) => {
            if (a.failed)
                throw new Error(a.failed);
            errors = a.errors;
            texts = a.texts;
            firstMemory = firstMemory || a.memory;
        });
        return workerReady;
    }

    function post(job, data) {
        return new Promise((resolve) => {
            const id = nextJob++;
            waiting.set(id, resolve);
            worker.postMessage({ id, job, ...data }, data.spare ? [data.spare] : []);
        });
    }

    // Runs one job in the worker, one after the other in the order asked.
    // A job that stopped the module leaves a fresh worker behind it. One
    // that grew the module's memory past its first size (a picture larger
    // than the screen) is followed, once the page has asked nothing of the
    // worker for GIVE_BACK_MS, by a fresh worker: WebAssembly memory never
    // shrinks, so only a new instance gives it back, and the pause lets the
    // next large picture of a walk through the strip decode in memory
    // already touched.
    const GIVE_BACK_MS = 1000;
    let jobs = Promise.resolve();
    let lastJob = null;
    let giveBackTimer = 0;
    let givenBack = Promise.resolve(); // settles once the memory is back
    let giveBackDone = null;

    function restartWorker() {
        worker.terminate();
        return startWorker();
    }

    function codecJob(job, data) {
        clearTimeout(giveBackTimer);
        const answer = jobs.then(() => workerReady)
            .then(() => post(job, { maxPixels: MAX_PIXELS, ...data }))
            .then((a) => {
                if (a.failed)
                    restartWorker();
                return a;
            });
        jobs = answer.then(() => workerReady).catch(() => {});
        lastJob = answer;
        // The last job asked decides: memory never shrinks without a restart.
        answer.then((a) => {
            if (answer === lastJob && !a.failed && a.memory > firstMemory)
                scheduleGiveBack();
        }, () => {});
        return answer;
    }

    function scheduleGiveBack() {
        clearTimeout(giveBackTimer);
        if (!giveBackDone)
            givenBack = new Promise((resolve) => { giveBackDone = resolve; });
        giveBackTimer = setTimeout(() => {
            spareRgba = null;
            jobs = jobs.then(restartWorker).catch(() => {}).then(() => {
                giveBackDone();
                giveBackDone = null;
            });
        }, GIVE_BACK_MS);
    }

    const codecReady = startWorker();

    function tooLarge(name, width, height) {
        return {
            error: `${name} is ${width} × ${height} pixels, more than this page opens ` +
                `(${MAX_PIXELS.toLocaleString('en')} pixels).`,
        };
    }

    // Why a save wrote nothing, in the words of tarvo-rle: the codec's
    // (the worker's `message`), or the page's own for a picture of no
    // pixels or over the page's limit.
    function saveError(p, a) {
        if (a.failed)
            return texts.outOfMemory || a.failed;
        switch (a.error) {
        case errors.noPixels: return `the picture has no pixels (${p.width} × ${p.height})`;
        case errors.tooLarge: return tooLarge(p.name, p.width, p.height).error;
        default: return a.message;
        }
    }

    // ---- Other pictures, through the browser ----

    function u32(b, at) {
        return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
    }

    // The resolution the file states, where the desktop's reader takes one:
    // a Windows bitmap's header, a PNG's pHYs chunk in dots a metre.
    function statedResolution(b) {
        if (b.length >= 46 && b[0] === 0x42 && b[1] === 0x4D && u32(b, 14) >= 40)
            return [u32(b, 38) | 0, u32(b, 42) | 0];
        if (b.length > 8 && b[0] === 0x89 && b[1] === 0x50) {
            for (let at = 8; at + 12 <= b.length;) {
                const length = ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
                const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
                if (type === 'pHYs' && length === 9 && at + 17 <= b.length && b[at + 16] === 1) {
                    const be = (i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
                    return [be(at + 8), be(at + 12)];
                }
                if (type === 'IDAT' || type === 'IEND')
                    break;
                at += 12 + length;
            }
        }
        return [DEFAULT_DOTS_PER_METRE, DEFAULT_DOTS_PER_METRE];
    }

    // What a file holds, from the worker: a compressed picture from its
    // header, another picture from the browser's decoders, or neither. The
    // picture keeps the file's bytes and nothing decoded.
    async function readPicture(name, blob) {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        const a = await codecJob('probe', { bytes });
        if (a.error === errors.tooLarge)
            return tooLarge(name, a.width, a.height);
        if (a.failed || a.error) {
            return {
                error: `${name} is neither a Tarvo RLE picture nor a picture this browser reads ` +
                    '(Windows bitmap, PNG, JPEG, GIF, WebP).',
            };
        }
        return {
            name, compressed: a.compressed, width: a.width, height: a.height, colours: a.colours,
            file: bytes, bits: a.compressed ? 16 : 24,
            dotsPerMetre: a.compressed ? [DEFAULT_DOTS_PER_METRE, DEFAULT_DOTS_PER_METRE]
                : statedResolution(bytes),
        };
    }

    // ---- Showing ----

    function setStatus(zero, one) {
        if (zero !== undefined)
            $('panel0').textContent = zero;
        if (one !== undefined)
            $('panel1').textContent = one;
        $('panel0').title = $('panel0').textContent;
    }

    // The scale a picture opens at: on a phone or a tablet, small enough for
    // the whole picture to fit the area; elsewhere its own size, as in the
    // viewer's window. The zoom commands double and halve from there.
    const fitting = matchMedia('(max-width: 900px)');
    function fittedScale(p) {
        if (!fitting.matches || p.width === 0 || p.height === 0)
            return 1;
        const area = $('area');
        return Math.min(1, area.clientWidth / p.width, area.clientHeight / p.height);
    }

    function areaSize(p) {
        const scale = fittedScale(p) * 2 ** zoomLevel;
        return [Math.floor(p.width * scale), Math.floor(p.height * scale)];
    }

    // The canvas's size on the page, for the picture shown and the zoom.
    function placeCanvas() {
        const p = files[current];
        if (!p)
            return;
        const [w, h] = areaSize(p);
        canvas.style.width = `${w}px`;
        canvas.style.height = `${h}px`;
    }

    // Draws the picture shown, decoded again in the worker: with
    // "Trasparent" on, without the pixels of the bottom-left pixel's colour.
    // Of several draws asked in a row only the last one's picture is drawn.
    let drawing = 0;
    let drawn = Promise.resolve();
    // The last colours put on the canvas, handed back to the worker for the
    // next picture's; let go with the module's memory (scheduleGiveBack).
    let spareRgba = null;
    function draw() {
        const p = files[current];
        if (!p)
            return drawn;
        const ticket = ++drawing;
        const spare = spareRgba;
        spareRgba = null;
        drawn = codecJob('render', { bytes: p.file, compressed: p.compressed,
            transparent: $('CheckBox1').checked, spare }).then((a) => {
            if (ticket !== drawing || files[current] !== p) {
                if (a.bitmap)
                    a.bitmap.close();
                return;
            }
            if (a.failed || a.error) {
                showMessage(`${p.name} cannot be shown: ${saveError(p, a)}.`);
                return;
            }
            canvas.width = a.width;
            canvas.height = a.height;
            if (a.rgba) {
                context.putImageData(new ImageData(a.rgba, a.width, a.height), 0, 0);
                spareRgba = a.rgba.buffer;
                // Colours larger than the module's first memory are let go
                // as its memory is, once the page is idle.
                if (spareRgba.byteLength > firstMemory)
                    scheduleGiveBack();
            } else if (a.bitmap) {
                context.drawImage(a.bitmap, 0, 0);
                a.bitmap.close();
            }
            placeCanvas();
            // Marks for the benchmark: the picture is on the canvas; the
            // frame after it has been painted.
            performance.mark('tarvo-drawn');
            requestAnimationFrame(() => setTimeout(() => performance.mark('tarvo-painted'), 0));
        });
        return drawn;
    }

    function show(index) {
        if (index < 0 || index >= files.length)
            return drawn;
        current = index;
        const p = files[current];
        $('hint').hidden = true;
        canvas.setAttribute('aria-label', `${p.name}, ${p.width} × ${p.height} pixels`);
        setLamp(p.compressed);
        document.title = `${TITLE} - ${p.name}`;
        setStatus(p.name, p.compressed ? `Image ${p.width}x${p.height}  ${p.colours} colors`
            : `Image ${p.width}x${p.height}`);
        for (const [i, button] of [...$('strip').children].entries())
            button.setAttribute('aria-selected', String(i === current));
        $('strip').children[current].scrollIntoView({ block: 'nearest', inline: 'nearest' });
        return draw();
    }

    function enterLoadedState() {
        if (loaded)
            return;
        loaded = true;
        for (const id of ['SaveRLE', 'SaveBMP', 'SavePNG', 'ZoomIn', 'ZoomOut', 'CheckBox1',
            'menu-save-rle', 'menu-save-bmp', 'menu-save-png', 'menu-convert-rle',
            'menu-convert-bmp', 'menu-convert-png'])
            $(id).disabled = false;
    }

    // The "Compressed" lamp, lit or not, as it looks and as it reads.
    function setLamp(lit) {
        $('hALed1').classList.toggle('lit', lit);
        $('hALed1').setAttribute('aria-label', lit ? 'Compressed: on' : 'Compressed: off');
    }

    // Shows a modal dialog. Escape closes it (the browser's cancel), as its
    // buttons do; however it closes, the focus goes back to what had it
    // when the dialog opened, or to that control's menu when it was a menu
    // item, now hidden.
    function showDialog(dialog) {
        if (dialog.open)
            return;
        const opener = document.activeElement;
        dialog.addEventListener('close', () => {
            const menu = opener && opener.closest('#menu details');
            const back = menu ? menu.querySelector('summary') : opener;
            if (back && back.isConnected)
                back.focus();
        }, { once: true });
        dialog.showModal();
    }

    function showMessage(text) {
        $('message-text').textContent = text;
        showDialog($('message'));
    }

    // Opens the files in order and shows the last one that opened; the
    // ones that did not are named together in one message. Batches run one
    // after the other, in the order they came.
    let opening = Promise.resolve();
    function openFiles(list) {
        opening = opening.then(() => openEach(list));
        return opening;
    }

    // The first file that opens is shown at once, while the others join the
    // strip as they are read.
    async function openEach(list) {
        const problems = [];
        let shown = null;
        for (const file of list) {
            // Off while the first file is read; once a picture is shown the
            // lamp is its own (show) while the others are read.
            if (!shown)
                setLamp(false);
            let picture;
            try {
                picture = await readPicture(file.name || 'Pasted picture', file);
            } catch (e) {
                picture = { error: `${file.name}: ${e.message || e}` };
            }
            enterLoadedState();
            if (picture.error) {
                problems.push(picture.error);
                continue;
            }
            files.push(picture);
            const button = document.createElement('button');
            button.textContent = picture.name;
            button.title = picture.name;
            button.setAttribute('role', 'option');
            button.setAttribute('aria-selected', 'false');
            button.setAttribute('aria-label',
                picture.compressed ? `${picture.name}, Tarvo RLE` : picture.name);
            if (picture.compressed)
                button.classList.add('compressed');
            const index = files.length - 1;
            button.addEventListener('click', () => show(index));
            $('strip').append(button);
            if (!shown)
                shown = show(index);
        }
        if (problems.length > 0)
            showMessage(problems.join('\n'));
        await shown;
    }

    // ---- Saving ----

    function stem(name) {
        const dot = name.lastIndexOf('.');
        return dot > 0 ? name.slice(0, dot) : name;
    }

    function download(bytes, name, type) {
        const url = URL.createObjectURL(new Blob([bytes], { type }));
        const a = document.createElement('a');
        a.href = url;
        a.download = name;
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }

    // The compressed file of a picture, as "Save RLE" writes it: its bytes,
    // palette size and the codec's warning when the file does not fit the
    // 3000-entry readers, or why there are none. `choice.reduce` reduces it
    // to fit them (true) or keeps every colour (false); without it, a
    // picture that would not fit answers the question to ask (`question`).
    // `choice.smallest`: the smallest encoder instead of the Tarvo
    // software's own bytes.
    async function rleBytes(p, choice) {
        const a = await codecJob('save', { bytes: p.file, compressed: p.compressed, format: 'rle',
            reduce: choice.reduce, smallest: choice.smallest });
        return a.bytes || a.question ? a : { error: saveError(p, a) };
    }

    // "Optimise file size", the File menu's check item: on, "Save RLE" and
    // "Convert all to RLE" write the smallest file of the same pixels.
    function optimising() {
        return $('menu-optimise').getAttribute('aria-pressed') === 'true';
    }

    function toggleOptimise() {
        $('menu-optimise').setAttribute('aria-pressed', String(!optimising()));
    }

    // The viewer's question before a file of more colours than the Tarvo
    // software shows, in the codec's words, with its three answers:
    // 'reduce' (the default, focused), 'keep' or 'cancel' (also Escape).
    function askColours(question) {
        const d = $('colour-question');
        $('colour-question-text').textContent = question;
        $('colour-question-detail').textContent = texts.questionDetail;
        $('colour-reduce').textContent = texts.reduce;
        $('colour-keep').textContent = texts.keepAll;
        $('colour-cancel').textContent = texts.cancel;
        d.returnValue = '';
        const answer = new Promise((resolve) => d.addEventListener('close',
            () => resolve(d.returnValue === 'reduce' || d.returnValue === 'keep' ? d.returnValue
                : 'cancel'), { once: true }));
        showDialog(d);
        $('colour-reduce').focus();
        return answer;
    }

    // The compressed file of a picture, asking the question when its file
    // would not fit the 3000-entry readers and `choice` holds no answer yet
    // (`named`: the question names the picture); the answer is kept in
    // `choice`. Null when the user cancelled.
    async function rleAsking(p, choice, named = false) {
        let out = await rleBytes(p, choice);
        if (out.question) {
            const answer = await askColours(named ? `${p.name}: ${out.question}` : out.question);
            if (answer === 'cancel')
                return null;
            choice.reduce = answer === 'reduce';
            out = await rleBytes(p, choice);
        }
        return out;
    }

    // The Windows bitmap of a picture: 16 bits 5-6-5 after a compressed
    // file, 24 bits after a compressed save and for every other picture.
    async function bmpBytes(p) {
        const a = await codecJob('save', { bytes: p.file, compressed: p.compressed, format: 'bmp',
            bits: p.bits, dotsPerMetre: p.dotsPerMetre });
        return a.bytes ? a : { error: saveError(p, a) };
    }

    async function pngBytes(p) {
        const a = await codecJob('save', { bytes: p.file, compressed: p.compressed, format: 'png' });
        return a.bytes ? a : { error: saveError(p, a) };
    }

    async function saveRle() {
        const p = files[current];
        if (!p)
            return;
        const out = await rleAsking(p, { smallest: optimising() });
        if (!out)
            return;
        if (out.error)
            return showMessage(`${p.name} cannot be saved: ${out.error}.`);
        download(out.bytes, `${stem(p.name)}.bmp`, 'image/bmp');
        // The picture is 24 bits from here on, as on the desktop.
        p.bits = 24;
        setStatus('Image saved as RLE');
        if (out.warning)
            showMessage(`${p.name}: ${out.warning}`);
    }

    async function saveBmp() {
        const p = files[current];
        if (!p)
            return;
        const out = await bmpBytes(p);
        if (out.error)
            return showMessage(`${p.name} cannot be saved: ${out.error}.`);
        download(out.bytes, `${stem(p.name)}.bmp`, 'image/bmp');
        setStatus('Image saved as BMP');
    }

    async function savePng() {
        const p = files[current];
        if (!p)
            return;
        const out = await pngBytes(p);
        if (out.error)
            return showMessage(`${p.name} cannot be saved: ${out.error}.`);
        download(out.bytes, `${stem(p.name)}.png`, 'image/png');
        setStatus('Image saved as PNG');
    }

    // Every opened file in one format, in one zip. Names that would clash
    // get a number. To RLE, the colour question is asked once, for the
    // first picture whose file would not fit the 3000-entry readers, and
    // its answer holds for every picture after it (one that fits is not
    // changed).
    async function convertAll(format) {
        const entries = {};
        const problems = [];
        const choice = { smallest: optimising() };
        for (const p of files) {
            const out = await (format === 'rle' ? rleAsking(p, choice, true) : format === 'bmp' ? bmpBytes(p) : pngBytes(p));
            if (!out)
                return;
            if (out.error) {
                problems.push(`${p.name}: ${out.error}`);
                continue;
            }
            if (out.warning)
                problems.push(`warning: ${p.name}: ${out.warning}`);
            const ext = format === 'png' ? 'png' : 'bmp';
            let name = `${stem(p.name)}.${ext}`;
            for (let n = 2; name in entries; ++n)
                name = `${stem(p.name)}-${n}.${ext}`;
            // Windows bitmaps shrink; the other two are compressed already.
            entries[name] = [out.bytes, { level: format === 'bmp' ? 6 : 0 }];
        }
        if (Object.keys(entries).length > 0) {
            const zip = fflate.zipSync(entries);
            download(zip, `tarvo-${format}.zip`, 'application/zip');
            setStatus(`${Object.keys(entries).length} pictures saved as ${format.toUpperCase()} (zip)`);
        }
        if (problems.length > 0)
            showMessage(problems.join('\n'));
    }

    // ---- View ----

    function zoomIn() {
        const p = files[current];
        const [w, h] = p ? areaSize(p) : [100, 100];
        if (zoomLevel >= 6 || 2 * Math.max(w, h) > 65536)
            return;
        ++zoomLevel;
        placeCanvas();
    }

    function zoomOut() {
        const p = files[current];
        const [w, h] = p ? areaSize(p) : [100, 100];
        // Halving would take a side below one pixel: nothing changes.
        if (Math.floor(Math.min(w, h) / 2) < 1)
            return;
        --zoomLevel;
        placeCanvas();
    }

    // ---- Wiring ----

    const pick = () => $('picker').click();
    $('picker').addEventListener('change', () => {
        const list = [...$('picker').files];
        $('picker').value = '';
        openFiles(list);
    });
    const actions = {
        OpenFile: pick, 'menu-open': pick,
        SaveRLE: saveRle, 'menu-save-rle': saveRle,
        SaveBMP: saveBmp, 'menu-save-bmp': saveBmp,
        SavePNG: savePng, 'menu-save-png': savePng,
        ZoomIn: zoomIn, ZoomOut: zoomOut,
        'menu-convert-rle': () => convertAll('rle'),
        'menu-convert-bmp': () => convertAll('bmp'),
        'menu-convert-png': () => convertAll('png'),
        'menu-optimise': toggleOptimise,
        'menu-about': () => showDialog($('TForm2')),
    };
    for (const [id, action] of Object.entries(actions))
        $(id).addEventListener('click', () => {
            closeMenus();
            action();
        });

    // Closes the open menu. The focus, when it was in the menu, goes to
    // the menu's title, so that it is not lost with the hidden items.
    function closeMenus() {
        for (const menu of document.querySelectorAll('#menu details[open]')) {
            const inside = menu.contains(document.activeElement);
            menu.open = false;
            if (inside)
                menu.querySelector('summary').focus();
        }
    }

    // In an open menu: Escape closes it, Up and Down move between its
    // items (Down from the title goes to the first), Home and End to the
    // first and last.
    $('menu').addEventListener('keydown', (e) => {
        const menu = e.target.closest('details');
        if (!menu || !menu.open)
            return;
        const items = [...menu.querySelectorAll('.items button:not(:disabled)')];
        const at = items.indexOf(e.target);
        let to = null;
        if (e.key === 'Escape')
            closeMenus();
        else if (e.key === 'ArrowDown')
            to = items[(at + 1) % items.length];
        else if (e.key === 'ArrowUp')
            to = items[(at - 1 + items.length) % items.length];
        else if (e.key === 'Home')
            to = items[0];
        else if (e.key === 'End')
            to = items[items.length - 1];
        else
            return;
        e.preventDefault();
        e.stopPropagation();
        if (to)
            to.focus();
    });
    // A click elsewhere closes the open menu, as on the desktop.
    document.addEventListener('click', (e) => {
        if (!e.target.closest('#menu'))
            closeMenus();
    });

    // The strip is a list box: Left and Right (or Up and Down) move to the
    // file before or after and show it, Home and End to the first and last.
    $('strip').addEventListener('keydown', (e) => {
        const buttons = [...$('strip').children];
        const at = buttons.indexOf(e.target);
        const to = { ArrowLeft: at - 1, ArrowUp: at - 1, ArrowRight: at + 1, ArrowDown: at + 1,
            Home: 0, End: buttons.length - 1 }[e.key];
        if (at < 0 || to === undefined || to < 0 || to >= buttons.length)
            return;
        e.preventDefault();
        show(to);
        buttons[to].focus();
    });
    $('CheckBox1').addEventListener('change', draw);

    const area = document.body;
    area.addEventListener('dragover', (e) => {
        e.preventDefault();
        $('area').classList.add('dragging');
    });
    area.addEventListener('dragleave', () => $('area').classList.remove('dragging'));
    area.addEventListener('drop', (e) => {
        e.preventDefault();
        performance.mark('tarvo-drop');
        $('area').classList.remove('dragging');
        openFiles([...e.dataTransfer.files]);
    });
    document.addEventListener('paste', (e) => {
        const list = [...e.clipboardData.files];
        if (list.length > 0) {
            e.preventDefault();
            openFiles(list);
        }
    });
    document.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && document.querySelector('#menu details[open]')) {
            e.preventDefault();
            closeMenus();
            return;
        }
        if (document.querySelector('dialog[open]'))
            return;
        const menu = document.querySelector('#menu details[open]');
        if (e.key === 'Escape' && menu) {
            menu.open = false;
            menu.querySelector('summary').focus();
            e.preventDefault();
            return;
        }
        const ctrl = e.ctrlKey || e.metaKey;
        let handled = true;
        if (e.key === 'PageDown')
            show(current + 1);
        else if (e.key === 'PageUp')
            show(current - 1);
        else if (ctrl && e.key === 'o')
            pick();
        else if (ctrl && e.key === 's' && loaded)
            saveBmp();
        else if ((e.key === '+' || e.key === '=') && loaded)
            zoomIn();
        else if (e.key === '-' && loaded)
            zoomOut();
        else
            handled = false;
        if (handled)
            e.preventDefault();
    });

    // Installed as a web app where the page comes from a server: the
    // service worker keeps the page's files for use offline. A page opened
    // from disk needs none.
    // Browsers refuse the manifest from disk, so it is named only then.
    if (location.protocol.startsWith('http')) {
        const manifest = document.createElement('link');
        manifest.rel = 'manifest';
        manifest.href = 'manifest.webmanifest';
        document.head.append(manifest);
        if ('serviceWorker' in navigator)
            navigator.serviceWorker.register('sw.js').catch(() => {});
    }

    // For the tests and the benchmark: the same steps as the page's own.
    window.tarvoPage = {
        ready: codecReady,
        openFiles,
        settled: () => opening,
        files,
        current: () => current,
        // The picture shown is on the canvas.
        drawn: () => drawn,
        // A compressed file's bytes without the question: reduced or not,
        // by the smallest encoder or not.
        rleBytes: (i, reduce = false, smallest = false) =>
            rleBytes(files[i], { reduce, smallest }).then((out) => out.bytes),
        bmpBytes: (i) => bmpBytes(files[i]).then((out) => out.bytes),
        // The module's memory in bytes, and its size at the start; a
        // promise settled once memory a large picture took has been given back.
        codecMemory: () => codecJob('probe', { bytes: new Uint8Array(0) }).then((a) => a.memory),
        memoryGivenBack: () => givenBack,
        firstMemory: () => firstMemory,
        // The median times of decodes of a compressed file in the worker.
        time: (bytes, rounds) => codecJob('time', { bytes, rounds }),
    };
})();
