// The page's viewer: opens pictures (picker, drop, paste), shows them,
// saves and converts them, all in the browser. Compressed files go through
// the codec's WebAssembly module (tarvo-codec.js); every other picture
// through the browser's own decoders. Nothing is sent anywhere.
'use strict';

(function () {
    const TITLE = 'Tarvo BMP V3.0b';
    // The largest picture the page opens: its colour words, its display
    // colours and the canvas's copy all fit a browser tab's memory.
    const MAX_PIXELS = 64 * 1024 * 1024;
    // Readers with a fixed 3000-entry palette table show indices only below it.
    const LEGACY_PALETTE_LIMIT = 3000;
    // The resolution the desktop tools write for a picture that states none
    // (Qt's 100 dots an inch), so that the page's bitmaps are theirs byte for byte.
    const DEFAULT_DOTS_PER_METRE = 3937;
    // The codec's errors, plus one (rle_error.h).
    const TOO_LARGE = 2;
    const SIDE_TOO_LARGE = 3;
    const TOO_MANY_COLOURS = 4;

    const $ = (id) => document.getElementById(id);
    const canvas = $('Image1');
    const context = canvas.getContext('2d');

    let codec = null;
    const codecReady = TarvoCodec().then((m) => { codec = m; });

    // The opened files, in the order they came, and the one shown.
    const files = [];
    let current = -1;
    let zoomLevel = 0; // the area is the picture's size times 2 ** zoomLevel
    let loaded = false;

    // ---- The codec's calls ----

    function withBytes(bytes, call) {
        const p = codec._malloc(Math.max(1, bytes.length));
        codec.HEAPU8.set(bytes, p);
        try {
            return call(p);
        } finally {
            codec._free(p);
        }
    }

    function takeWritten() {
        const size = codec._tarvo_written_size();
        const out = codec.HEAPU8.slice(codec._tarvo_written_bytes(),
            codec._tarvo_written_bytes() + size);
        const colours = codec._tarvo_written_colours();
        codec._tarvo_release_written();
        return { bytes: out, colours };
    }

    function decodeCompressed(name, bytes) {
        return withBytes(bytes, (p) => {
            const fields = codec._malloc(12);
            const header = codec._tarvo_read_header(p, bytes.length, fields);
            const [width, height] = new Uint32Array(codec.HEAPU8.buffer, fields, 3);
            codec._free(fields);
            if (header !== 0)
                return null;
            if (width * height > MAX_PIXELS)
                return tooLarge(name, width, height);
            decodedFile = null;
            const r = codec._tarvo_decode(p, bytes.length, MAX_PIXELS);
            if (r === TOO_LARGE)
                return tooLarge(name, width, height);
            if (r !== 0)
                return null;
            // The file is what the page keeps (see redecode).
            decodedFile = bytes;
            return {
                name, compressed: true, width, height, bits: 16, file: bytes,
                colours: codec._tarvo_decoded_colours(),
                dotsPerMetre: [DEFAULT_DOTS_PER_METRE, DEFAULT_DOTS_PER_METRE],
                // The display colours, in the module's memory until its next
                // decode: callers draw or copy them at once.
                get rgba() {
                    redecode(this);
                    // The colours first: making them can grow the memory,
                    // which replaces the buffer a view would be made on.
                    const at = codec._tarvo_decoded_rgba();
                    if (!at)
                        throw new Error(`${name}: out of memory`);
                    return new Uint8ClampedArray(codec.HEAPU8.buffer, at, 4 * width * height);
                },
            };
        });
    }

    // Decodes a compressed picture's file again, into the module's slot for
    // the last decoded picture. A decode takes milliseconds; keeping every
    // opened picture's pixels would take memory the tab touches for the
    // first time at each file, which is slower than decoding on a virtual
    // machine.
    let decodedFile = null; // the file whose picture the module holds
    function redecode(p) {
        if (decodedFile === p.file)
            return;
        decodedFile = null;
        if (withBytes(p.file, (ptr) => codec._tarvo_decode(ptr, p.file.length, MAX_PIXELS)) !== 0)
            throw new Error(`${p.name} no longer decodes`);
        decodedFile = p.file;
    }

    function tooLarge(name, width, height) {
        return {
            error: `${name} is ${width} × ${height} pixels, more than this page opens ` +
                `(${MAX_PIXELS.toLocaleString('en')} pixels).`,
        };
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

    async function decodeWithBrowser(name, bytes) {
        let bitmap;
        try {
            bitmap = await createImageBitmap(new Blob([bytes]),
                { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        } catch (e) {
            return null;
        }
        const { width, height } = bitmap;
        if (width * height > MAX_PIXELS) {
            bitmap.close();
            return tooLarge(name, width, height);
        }
        const work = new OffscreenCanvas(width, height);
        const c = work.getContext('2d', { willReadFrequently: true });
        c.drawImage(bitmap, 0, 0);
        bitmap.close();
        const rgba = c.getImageData(0, 0, width, height).data;
        return {
            name, compressed: false, width, height, colours: 0, rgba, bits: 24,
            dotsPerMetre: statedResolution(bytes),
        };
    }

    async function readPicture(name, blob) {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        await codecReady;
        if (bytes.length >= 2 && bytes[0] === 0x52 && bytes[1] === 0x4C) {
            const picture = decodeCompressed(name, bytes);
            if (picture)
                return picture;
        }
        const picture = await decodeWithBrowser(name, bytes);
        return picture || {
            error: `${name} is neither a Tarvo RLE picture nor a picture this browser reads ` +
                '(Windows bitmap, PNG, JPEG, GIF, WebP).',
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

    // The pixels as drawn: with "Trasparent" on, those of the bottom-left
    // pixel's colour are left out.
    function shownPixels(p) {
        if (!$('CheckBox1').checked || p.width === 0 || p.height === 0)
            return p.rgba;
        const out = new Uint8ClampedArray(p.rgba);
        const view = new Uint32Array(out.buffer);
        const key = view[(p.height - 1) * p.width];
        for (let i = 0; i < view.length; ++i)
            if (view[i] === key)
                view[i] = 0;
        return out;
    }

    function areaSize(p) {
        const scale = 2 ** zoomLevel;
        return [Math.floor(p.width * scale), Math.floor(p.height * scale)];
    }

    function draw() {
        const p = files[current];
        if (!p)
            return;
        canvas.width = p.width;
        canvas.height = p.height;
        if (p.width > 0 && p.height > 0)
            context.putImageData(new ImageData(shownPixels(p), p.width, p.height), 0, 0);
        const [w, h] = areaSize(p);
        canvas.style.width = `${w}px`;
        canvas.style.height = `${h}px`;
    }

    function show(index) {
        if (index < 0 || index >= files.length)
            return;
        current = index;
        const p = files[current];
        draw();
        $('hint').hidden = true;
        canvas.setAttribute('aria-label', `${p.name}, ${p.width} × ${p.height} pixels`);
        setLamp(p.compressed);
        document.title = `${TITLE} - ${p.name}`;
        setStatus(p.name, p.compressed ? `Image ${p.width}x${p.height}  ${p.colours} colors`
            : `Image ${p.width}x${p.height}`);
        for (const [i, button] of [...$('strip').children].entries())
            button.setAttribute('aria-selected', String(i === current));
        $('strip').children[current].scrollIntoView({ block: 'nearest', inline: 'nearest' });
        // Marks for the benchmark: the picture is on the canvas; the frame
        // after it has been painted.
        performance.mark('tarvo-drawn');
        requestAnimationFrame(() => setTimeout(() => performance.mark('tarvo-painted'), 0));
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

    async function openEach(list) {
        const problems = [];
        let last = -1;
        for (const file of list) {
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
            button.setAttribute('aria-label',
                picture.compressed ? `${picture.name}, Tarvo RLE` : picture.name);
            if (picture.compressed)
                button.classList.add('compressed');
            const index = files.length - 1;
            button.addEventListener('click', () => show(index));
            $('strip').append(button);
            last = index;
        }
        if (last >= 0)
            show(last);
        if (problems.length > 0)
            showMessage(problems.join('\n'));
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

    // The compressed file of a picture, as "Save RLE" writes it.
    function rleBytes(p) {
        let r;
        if (p.compressed) {
            redecode(p);
            r = codec._tarvo_encode_rle_decoded();
        } else {
            r = withBytes(canvasBytes(p), (ptr) => codec._tarvo_encode_rle_rgba(ptr, p.width, p.height));
        }
        if (r !== 0)
            return { error: r === SIDE_TOO_LARGE ? 'a side over 65535 pixels'
                : r === TOO_MANY_COLOURS ? 'more than 65535 colours' : 'the picture cannot be written' };
        return takeWritten();
    }

    // The Windows bitmap of a picture: 16 bits 5-6-5 after a compressed
    // file, 24 bits after a compressed save and for every other picture.
    function bmpBytes(p) {
        const write = (ptr) => codec._tarvo_encode_bmp(ptr, p.width, p.height, p.bits,
            p.dotsPerMetre[0], p.dotsPerMetre[1]);
        let r;
        if (p.compressed) {
            redecode(p);
            r = write(0);
        } else {
            r = withBytes(canvasBytes(p), write);
        }
        if (r !== 0)
            return { error: 'the picture has no Windows bitmap (no pixels, or too large)' };
        return takeWritten();
    }

    function canvasBytes(p) {
        return new Uint8Array(p.rgba.buffer, p.rgba.byteOffset, p.rgba.length);
    }

    function pngBytes(p) {
        const work = new OffscreenCanvas(Math.max(1, p.width), Math.max(1, p.height));
        if (p.width > 0 && p.height > 0)
            work.getContext('2d').putImageData(new ImageData(p.rgba, p.width, p.height), 0, 0);
        return work.convertToBlob({ type: 'image/png' })
            .then((blob) => blob.arrayBuffer()).then((b) => ({ bytes: new Uint8Array(b) }));
    }

    function paletteWarning(name, colours) {
        return `${name}: ${colours} palette entries, more than readers with a ` +
            `${LEGACY_PALETTE_LIMIT}-entry table can show`;
    }

    function saveRle() {
        const p = files[current];
        if (!p)
            return;
        const out = rleBytes(p);
        if (out.error)
            return showMessage(`${p.name} cannot be saved: ${out.error}.`);
        download(out.bytes, `${stem(p.name)}.bmp`, 'image/bmp');
        // The picture is 24 bits from here on, as on the desktop.
        p.bits = 24;
        setStatus('Image saved as RLE');
        if (out.colours > LEGACY_PALETTE_LIMIT)
            showMessage(paletteWarning(p.name, out.colours));
    }

    function saveBmp() {
        const p = files[current];
        if (!p)
            return;
        const out = bmpBytes(p);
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
        download(out.bytes, `${stem(p.name)}.png`, 'image/png');
        setStatus('Image saved as PNG');
    }

    // Every opened file in one format, in one zip. Names that would clash
    // get a number.
    async function convertAll(format) {
        const entries = {};
        const problems = [];
        for (const p of files) {
            const out = format === 'rle' ? rleBytes(p) : format === 'bmp' ? bmpBytes(p) : await pngBytes(p);
            if (out.error) {
                problems.push(`${p.name}: ${out.error}`);
                continue;
            }
            if (format === 'rle' && out.colours > LEGACY_PALETTE_LIMIT)
                problems.push(`warning: ${paletteWarning(p.name, out.colours)}`);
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
        draw();
    }

    function zoomOut() {
        const p = files[current];
        const [w, h] = p ? areaSize(p) : [100, 100];
        // Halving would take a side below one pixel: nothing changes.
        if (Math.floor(Math.min(w, h) / 2) < 1)
            return;
        --zoomLevel;
        draw();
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
        if ($('message').open || $('TForm2').open)
            return;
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
        rleBytes: (i) => rleBytes(files[i]).bytes,
        bmpBytes: (i) => bmpBytes(files[i]).bytes,
        codec: () => codec,
    };
})();
