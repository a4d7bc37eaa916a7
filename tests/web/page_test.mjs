// The web page in a headless browser, opened from file:// (and once from a
// static server), against the native build's headless run of the same
// program:
//   node page_test.mjs --browser chromium|firefox --page spritedemo.html --native path/to/spritedemo
// Checks the stills and all 256 frames of the animation read back from the
// page's #screen canvas and the picture shown in #view, the keys the page
// passes on and those it keeps (Tab, Escape in full screen, buttons), the
// pointer, the frame rate, Alt+Enter, the pause of a hidden tab and the
// sleeps, the captions mirrored for screen readers, the icon, the text panel
// (dump, credits, the error path), running again and ?stats; in Chromium
// also touch (hasTouch), reduced motion and a page without JavaScript, which
// Firefox's WebDriver BiDi cannot emulate. Prints one line per check, then
// "N passed, N failed, N skipped".
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import zlib from 'node:zlib';
import {countWakes, launch, option} from './browser.mjs';

const kRefreshHz = 25175000 / (800 * 449);

const kind = option('--browser', 'chromium');
const pagePath = path.resolve(option('--page'));
const nativeProgram = path.resolve(option('--native'));
const assets = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../assets');
for (const [file, what] of [[pagePath, 'the page (cmake --build --preset web)'],
                            [nativeProgram, 'the native program (cmake --workflow --preset default)']]) {
    if (!fs.existsSync(file)) {
        console.error(`${file} is missing: build ${what}`);
        process.exit(2);
    }
}

// ---------------------------------------------------------------------------
// Checks

let passed = 0, failed = 0, skipped = 0;
async function check(name, body) {
    try {
        await body();
        ++passed;
        console.log(`ok   ${name}`);
    } catch (error) {
        ++failed;
        console.log(`FAIL ${name}: ${error && error.message ? error.message : error}`);
    }
}
// A check this browser's driver cannot make: Firefox over WebDriver BiDi
// emulates no touch screen, media feature or disabled JavaScript, and its
// keys do not press buttons.
async function chromiumOnly(name, body) {
    if (kind === 'chromium') return check(name, body);
    ++skipped;
    console.log(`skip ${name}: not in ${kind} over WebDriver BiDi`);
}
function expect(condition, message) {
    if (!condition) throw new Error(message);
}
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------
// The native run: its pictures (indexed PNGs) and its text.

// RGBA of an 8-bit indexed PNG, as the frames recorder writes them.
function readIndexedPng(file) {
    const data = fs.readFileSync(file);
    let offset = 8, width = 0, height = 0, palette = null;
    const idat = [];
    while (offset < data.length) {
        const length = data.readUInt32BE(offset);
        const type = data.toString('latin1', offset + 4, offset + 8);
        const body = data.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error(`${file}: not 8-bit indexed`);
        } else if (type === 'PLTE') {
            palette = body;
        } else if (type === 'IDAT') {
            idat.push(body);
        }
        offset += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const indices = Buffer.alloc(width * height);
    const stride = width + 1;
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * stride];
        for (let x = 0; x < width; ++x) {
            const a = x > 0 ? indices[y * width + x - 1] : 0;
            const b = y > 0 ? indices[(y - 1) * width + x] : 0;
            const c = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
            let v = raw[y * stride + 1 + x];
            if (filter === 1) v += a;
            else if (filter === 2) v += b;
            else if (filter === 3) v += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            indices[y * width + x] = v & 0xFF;
        }
    }
    const rgba = Buffer.alloc(width * height * 4);
    for (let i = 0; i < width * height; ++i) {
        palette.copy(rgba, i * 4, indices[i] * 3, indices[i] * 3 + 3);
        rgba[i * 4 + 3] = 255;
    }
    return {width, height, rgba};
}

// The same hash the page side computes: FNV-1a over the RGBA pixels taken
// as 32-bit words (a pixel a step, cheap enough for every picture).
function fnv(bytes) {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    let h = 0x811c9dc5;
    for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
    return h;
}

// What a console shows for text written to it: line feed, carriage return,
// backspace, tab and bell act, everything else is a character cell.
function consoleText(text) {
    const rows = [[]];
    let row = 0, column = 0;
    for (const ch of text) {
        if (ch === '\n') {
            ++row;
            if (row === rows.length) rows.push([]);
            column = 0;
        } else if (ch === '\r') column = 0;
        else if (ch === '\b') column = Math.max(0, column - 1);
        else if (ch === '\t') column = (Math.floor(column / 8) + 1) * 8;
        else if (ch !== '\x07') {
            while (rows[row].length < column) rows[row].push(' ');
            rows[row][column++] = ch;
        }
    }
    return rows.map(cells => cells.join('').trimEnd()).join('\n');
}

// The ship's drawing (assets/vaisseau.txt) as the icon must show it: 16 x 16
// RGBA, index 0 fully transparent.
function iconFromDrawing() {
    const legend = new Map(), colours = new Map();
    const rows = [];
    let section = null;
    for (const line of fs.readFileSync(path.join(assets, 'vaisseau.txt'), 'utf8').split('\n')) {
        if (section !== 'picture' && (line === '' || line.startsWith(';'))) continue;
        if (line === 'legend' || line === 'picture') section = line;
        else if (section === 'legend') {
            const [symbol, index, r, g, b] = line.trim().split(/\s+/);
            legend.set(symbol, Number(index));
            colours.set(Number(index), [Number(r), Number(g), Number(b)]);
        } else if (section === 'picture' && rows.length < 16) rows.push(line);
    }
    const rgba = Buffer.alloc(16 * 16 * 4);
    rows.forEach((row, y) => [...row].forEach((symbol, x) => {
        const index = legend.get(symbol);
        if (index !== 0) Buffer.from([...colours.get(index), 255]).copy(rgba, (y * 16 + x) * 4);
    }));
    return rgba;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'spritedemo-web-test-'));
function runNative(args) {
    const result = spawnSync(nativeProgram, ['--frontend', 'headless', ...args], {encoding: 'utf8', cwd: work});
    if (result.error) throw result.error;
    return result;
}
const framesDir = path.join(work, 'frames');
const framesRun = runNative(['--frames', framesDir]);
if (framesRun.status !== 0) {
    console.error(`the native run failed (${framesRun.status}): ${framesRun.stderr}`);
    process.exit(2);
}
// Every picture of the native run in order, with the refresh it began at.
const nativePictures = fs.readdirSync(framesDir).filter(f => f.endsWith('.png')).sort().map(f => {
    const png = readIndexedPng(path.join(framesDir, f));
    return {refresh: Number(f.slice(0, -4)), rgba: png.rgba, hash: fnv(png.rgba)};
});
const textRun = runNative(['--stdout', 'console']);
const emptyDir = path.join(work, 'empty');
fs.mkdirSync(emptyDir);
const failureRun = runNative(['--stdout', 'console', '--dir', emptyDir]);
const animation = nativePictures.slice(3);
const cleared = fnv(Buffer.alloc(320 * 200 * 4, Buffer.from([0, 0, 0, 255])));

// ---------------------------------------------------------------------------
// The browser

const browser = await launch(kind, {width: 1000, height: 760});
const page = browser.page;
const requests = [];
page.on('request', request => requests.push(request.url()));
const pageErrors = [];
page.on('pageerror', error => pageErrors.push(error.message));
page.on('console', message => { if (message.type() === 'error') pageErrors.push(message.text()); });

// On every document: its timer and animation-frame callbacks are counted
// (`window.wakes`), and every picture shown is recorded: its hash, the time
// it came and its refresh, and the text of the caption region
// (`window.captions`).
await countWakes(page);
await page.evaluateOnNewDocument(() => {
    window.recorded = [];
    window.captions = [];
    const observe = () => {
        const screen = document.getElementById('screen');
        const caption = document.getElementById('caption');
        if (!screen || !window.spritedemo) return false;
        const context = screen.getContext('2d');
        // A run with ?stats measures the program's own time, of which this
        // hook is part (reading a canvas back is slow in Firefox): there
        // nothing is hashed.
        const hashing = !new URLSearchParams(location.search).has('stats');
        window.spritedemo.onpicture = (canvas, refresh) => {
            const time = performance.now();
            if (!hashing) return;
            const bytes = context.getImageData(0, 0, 320, 200).data;
            const words = new Uint32Array(bytes.buffer, 0, 320 * 200);
            let h = 0x811c9dc5;
            for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
            // Picture number n of the run is the native run's picture n too.
            window.recorded[window.spritedemo.pictures - 1] = {hash: h, time, refresh};
        };
        new MutationObserver(() => {
            if (caption.textContent) window.captions.push(caption.textContent);
        }).observe(caption, {childList: true, characterData: true, subtree: true});
        return true;
    };
    document.addEventListener('DOMContentLoaded', () => {
        // The page's script runs after the document is parsed; the first
        // pictures come later, after the program is compiled.
        if (!observe()) queueMicrotask(observe);
    });
});

const pageUrl = pathToFileURL(pagePath).href;

const screenRgba = async () => Buffer.from(await page.evaluate(
    () => Array.from(document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data)));
const state = () => page.evaluate(() => ({
    pictures: window.spritedemo.pictures, refresh: window.spritedemo.refresh, mode: window.spritedemo.mode,
    status: window.spritedemo.status, running: window.spritedemo.running, ms: performance.now(),
}));
async function waitFor(what, predicate, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
        const s = await state();
        if (predicate(s)) return s;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
        await sleep(20);
    }
}
function firstDifference(a, b) {
    for (let i = 0; i < a.length; i += 4)
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3])
            return `(${(i / 4) % 320},${Math.floor(i / 4 / 320)}): page ${[...a.subarray(i, i + 4)]}, native ${
                [...b.subarray(i, i + 4)]}`;
    return null;
}
async function expectPicture(index, what) {
    const difference = firstDifference(await screenRgba(), nativePictures[index].rgba);
    expect(!difference, `${what} differs at ${difference}`);
}
const wakes = () => page.evaluate(() => window.wakes);
const press = async (key, modifier) => {
    if (modifier) await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    if (modifier) await page.keyboard.up(modifier);
};
// Headless browsers never hide a page: the page is told it is hidden as a
// browser tells it, by visibilityState and visibilitychange.
const setHidden = hidden => page.evaluate(hidden => {
    if (hidden) {
        Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
        Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
    } else {
        delete document.visibilityState;
        delete document.hidden;
    }
    document.dispatchEvent(new Event('visibilitychange'));
}, hidden);
// Two frames of the browser, so that #view shows what #screen holds.
const settle = () => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
async function openPage(url = pageUrl) {
    await page.goto(url);
    await waitFor('stage 1', s => s.running && s.mode === 0x13 && s.pictures >= 1);
}
// Whether the element is shown, and its size in CSS pixels.
const box = selector => page.evaluate(selector => {
    const element = document.querySelector(selector);
    const r = element.getBoundingClientRect();
    return {shown: element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden',
            width: r.width, height: r.height, text: element.textContent.trim(),
            label: element.getAttribute('aria-label')};
}, selector);

// #view against #screen: the shown size is 4:3 in device pixels and fits the
// stage; a device pixel whose neighbours one device pixel away on every side
// fall in the same emulated pixel is that pixel's colour exactly (crisp,
// even blocks, nothing stale); every other one lies between the colours of
// the emulated pixels it touches (only block edges are blended).
const viewReport = () => page.evaluate(() => {
    const view = document.getElementById('view');
    const stage = document.getElementById('stage');
    const ratio = window.devicePixelRatio || 1;
    const screen = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    const width = view.width, height = view.height;
    const shown = view.getContext('2d').getImageData(0, 0, width, height).data;
    const ex = x => Math.min(319, Math.max(0, Math.floor((x + 0.5) * 320 / width)));
    const ey = y => Math.min(199, Math.max(0, Math.floor((y + 0.5) * 200 / height)));
    let interior = 0, wrong = 0, outside = 0, first = null;
    for (let y = 0; y < height; ++y)
        for (let x = 0; x < width; ++x) {
            const i = (y * width + x) * 4;
            const x0 = ex(x - 1), x1 = ex(x + 1), y0 = ey(y - 1), y1 = ey(y + 1);
            if (x0 === x1 && y0 === y1) {
                ++interior;
                const j = (y0 * 320 + x0) * 4;
                if (shown[i] !== screen[j] || shown[i + 1] !== screen[j + 1] || shown[i + 2] !== screen[j + 2]) {
                    if (!first) first = `(${x},${y}) is ${[...shown.subarray(i, i + 3)]}, emulated (${x0},${y0}) ` +
                                        `${[...screen.subarray(j, j + 3)]}`;
                    ++wrong;
                }
            } else {
                for (let c = 0; c < 3; ++c) {
                    let lo = 255, hi = 0;
                    for (const sy of [y0, y1])
                        for (const sx of [x0, x1]) {
                            lo = Math.min(lo, screen[(sy * 320 + sx) * 4 + c]);
                            hi = Math.max(hi, screen[(sy * 320 + sx) * 4 + c]);
                        }
                    if (shown[i + c] < lo - 1 || shown[i + c] > hi + 1) {
                        if (!first) first = `edge (${x},${y}) is ${[...shown.subarray(i, i + 3)]}`;
                        ++outside;
                        break;
                    }
                }
            }
        }
    return {width, height, interior, wrong, outside, first,
            cssWidth: view.getBoundingClientRect().width, stageWidth: stage.clientWidth,
            stageHeight: stage.clientHeight, ratio};
});
async function expectView(what) {
    await settle();
    const v = await viewReport();
    expect(Math.abs(v.width * 3 - v.height * 4) <= 4, `${what}: #view is ${v.width} x ${v.height}, not 4:3`);
    expect(v.width <= Math.ceil(v.stageWidth * v.ratio) && v.height <= Math.ceil(v.stageHeight * v.ratio) &&
           (v.width >= Math.floor(v.stageWidth * v.ratio) - 1 || v.height >= Math.floor(v.stageHeight * v.ratio) - 1),
           `${what}: #view ${v.width} x ${v.height} does not fill the stage ${v.stageWidth} x ${v.stageHeight}`);
    expect(Math.abs(v.cssWidth * v.ratio - v.width) < 1, `${what}: #view is scaled by the browser`);
    // At two to three device pixels a block, about every other block has
    // one pixel away from its edges.
    expect(v.interior > 16000, `${what}: only ${v.interior} interior pixels`);
    expect(v.wrong === 0 && v.outside === 0,
           `${what}: ${v.wrong} block pixels and ${v.outside} edge pixels wrong, first ${v.first}`);
}

// ---------------------------------------------------------------------------

await page.goto(pageUrl);

await check('the page is one file that loads nothing else', async () => {
    const size = fs.statSync(pagePath).size;
    expect(size < 300 * 1024, `the page is ${size} bytes`);
    await waitFor('the first picture', s => s.pictures >= 1 && s.mode === 0x13);
    const others = requests.filter(url => url !== pageUrl && !url.startsWith('data:'));
    expect(others.length === 0, `it asked for ${others.join(', ')}`);
});

await check('stage 1 on #screen is the native picture, background night blue', async () => {
    const rgba = await screenRgba();
    // The drawing's background colour 16 24 72, cut to the DAC's 6 bits (4 6 18)
    // and widened back as the monitor does, (v << 2) | (v >> 4): 16 24 73.
    expect(rgba[4 * (199 * 320)] === 16 && rgba[4 * (199 * 320) + 1] === 24 && rgba[4 * (199 * 320) + 2] === 73,
           `bottom-left pixel is ${[...rgba.subarray(4 * 199 * 320, 4 * 199 * 320 + 4)]}`);
    await expectPicture(0, 'stage 1');
});

await check('#view shows stage 1 at 4:3, crisp blocks, one device pixel to a canvas pixel', async () => {
    await expectView('stage 1');
});

await check('waiting for a key, the page sets no timer and asks for no frame', async () => {
    await sleep(200);
    const before = await wakes();
    await sleep(1000);
    const woken = await wakes() - before;
    expect(woken === 0, `${woken} wake-ups in 1 s`);
});

await check('the page says what it is: heading, sentence, description, icon, noscript', async () => {
    const meaning = await page.evaluate(() => ({
        heading: document.querySelector('h1')?.textContent.trim(),
        sentence: document.querySelector('header p')?.textContent.trim(),
        description: document.querySelector('meta[name=description]')?.content,
        icon: document.querySelector('link[rel=icon]')?.href,
        noscript: document.querySelector('noscript')?.textContent,
        viewLabel: document.getElementById('view').getAttribute('aria-label'),
    }));
    expect(meaning.heading === 'spritedemo', `heading ${JSON.stringify(meaning.heading)}`);
    expect(/DOS demo/.test(meaning.sentence) && /emulated PC/.test(meaning.sentence),
           `sentence ${JSON.stringify(meaning.sentence)}`);
    expect(meaning.description && meaning.description.length > 50, `description ${meaning.description}`);
    expect(/JavaScript/.test(meaning.noscript), `noscript ${JSON.stringify(meaning.noscript)}`);
    expect(meaning.viewLabel, 'the picture has no label');
    expect(meaning.icon && meaning.icon.startsWith('data:image/svg+xml,'), `icon ${meaning.icon}`);
});

await check('the icon is the ship of the drawing, pixel for pixel, colour 0 transparent', async () => {
    const rgba = Buffer.from(await page.evaluate(async () => {
        const image = new Image();
        image.src = document.querySelector('link[rel=icon]').href;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 16;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0, 16, 16);
        return Array.from(context.getImageData(0, 0, 16, 16).data);
    }));
    const want = iconFromDrawing();
    for (let i = 0; i < 256; ++i) {
        const got = [...rgba.subarray(i * 4, i * 4 + 4)], expected = [...want.subarray(i * 4, i * 4 + 4)];
        const same = expected[3] === 0 ? got[3] === 0 : got.every((v, c) => v === expected[c]);
        expect(same, `(${i % 16},${Math.floor(i / 16)}) is ${got}, the drawing ${expected}`);
    }
});

await check('Tab and Shift+Tab move the focus over the buttons and never reach the program', async () => {
    const before = await state();
    await press('Tab');
    const first = await page.evaluate(() => document.activeElement.id);
    expect(first === 'fullscreen', `Tab focused ${JSON.stringify(first)}`);
    await press('Tab', 'Shift');
    const back = await page.evaluate(() => document.activeElement.tagName);
    expect(back === 'BODY' || back === 'HTML', `Shift+Tab focused ${back}`);
    await press('Tab');
    await sleep(300);
    const after = await state();
    expect(after.pictures === before.pictures, `the program went on (${after.pictures - before.pictures} pictures)`);
});

await check('Space and Enter on a focused button are the button\'s, not the program\'s', async () => {
    const shown = await state();
    const focused = await page.evaluate(() => document.activeElement.id);
    expect(focused === 'fullscreen', `the focus is on ${JSON.stringify(focused)}`);
    await page.evaluate(() => {
        window.buttonKeys = [];
        window.buttonKeyListener = e => window.buttonKeys.push(`${e.key} ${e.defaultPrevented}`);
        window.addEventListener('keydown', window.buttonKeyListener);
    });
    for (const key of ['Enter', ' ']) {
        await press(key);
        await sleep(300);
        if (await page.evaluate(() => document.fullscreenElement !== null)) await press('Escape');
    }
    await sleep(300);
    const s = await state();
    expect(s.pictures === shown.pictures, 'Enter or Space reached the program');
    const keys = await page.evaluate(() => {
        window.removeEventListener('keydown', window.buttonKeyListener);
        return window.buttonKeys.filter(k => !k.startsWith('Escape'));
    });
    expect(JSON.stringify(keys) === '["Enter false","  false"]', `the button's keys went ${JSON.stringify(keys)}`);
});

await chromiumOnly('the full-screen button pressed from the keyboard says what it does next; Escape leaves full screen',
                   async () => {
    const before = await page.evaluate(() => window.spritedemo.fullscreenRequests);
    const shown = await state();
    await press('Enter');
    await sleep(500);
    const entered = await page.evaluate(() => ({
        requests: window.spritedemo.fullscreenRequests, full: document.fullscreenElement !== null,
        label: document.getElementById('fullscreen').textContent,
    }));
    expect(entered.requests === before + 1, `${entered.requests - before} full-screen requests`);
    expect(entered.full, 'the page is not in full screen');
    expect(entered.label === 'Exit full screen', `in full screen the button says ${entered.label}`);
    await press('Escape');
    await sleep(500);
    const left = await page.evaluate(() => ({
        full: document.fullscreenElement !== null, label: document.getElementById('fullscreen').textContent,
    }));
    expect(!left.full, 'Escape left the page in full screen');
    expect(left.label === 'Full screen', `out of full screen the button says ${left.label}`);
    const s = await state();
    expect(s.pictures === shown.pictures, 'Enter or Escape reached the program');
});

await page.evaluate(() => document.activeElement.blur());

await check('a click on the picture types a key: stage 2', async () => {
    const view = await page.$('#view');
    await view.click();
    await waitFor('stage 2', s => s.pictures >= 2);
    await expectPicture(1, 'stage 2');
});

await check('the program\'s keys are taken from the page, the others left to the browser', async () => {
    await page.evaluate(() => {
        window.prevented = {};
        window.addEventListener('keydown', e => { window.prevented[e.key] = e.defaultPrevented; });
    });
    await press('Shift');
    await press('a', 'Control');
    await sleep(300);
    const s = await state();
    expect(s.pictures === 2, `a modifier alone or Ctrl+A changed the picture (${s.pictures} pictures)`);
    await press('x');
    await waitFor('stage 3', s => s.pictures >= 3);
    await expectPicture(2, 'stage 3');
    const prevented = await page.evaluate(() => window.prevented);
    expect(prevented.x === true, `x not taken: ${JSON.stringify(prevented)}`);
    expect(prevented.Shift === false && prevented.a === false, `Shift or Ctrl+A taken: ${JSON.stringify(prevented)}`);
});

// After the stills, the animation's pictures (a frame equal to the one before
// is not a new picture). The animation starts by clearing the screen: on the
// virtual clock no refresh falls before its first frame is drawn, on a real
// one it may, and the page then shows the cleared screen first.
let firstFrame = 3;  // the page's picture number of the animation's first frame
await press(' ');

await check('the pictures of all 256 frames of the animation are the native ones, in order', async () => {
    await waitFor('a whole period of the animation', s => s.pictures >= nativePictures.length + 6, 15000);
    const recorded = await page.evaluate(() => window.recorded.map(r => r && r.hash));
    if (recorded[3] === cleared && animation[0].hash !== cleared) firstFrame = 4;
    const wrong = [];
    animation.forEach((picture, i) => { if (recorded[firstFrame + i] !== picture.hash) wrong.push(i); });
    // The native run types its last key 256 refreshes into the animation;
    // frames equal to the one before them are not new pictures.
    expect(animation.length > 200, `only ${animation.length} native pictures`);
    if (wrong.length) {
        // Where the page's pictures are found among the native ones, to tell a
        // wrong picture from a shifted sequence.
        const where = recorded.slice(0, 12).map(h => nativePictures.findIndex(p => p.hash === h));
        throw new Error(`pictures ${wrong.slice(0, 10).join(', ')} of ${animation.length} differ; the page's first ` +
                        `pictures are the native run's ${where.join(' ')} (-1: none)`);
    }
});

await check('#view follows the animation: only changed parts redrawn, none left stale', async () => {
    // #screen takes each picture at once, #view at the browser's next frame:
    // they are compared with the clock stopped (the tab hidden).
    await setHidden(true);
    try {
        await sleep(100);
        await expectView('during the animation');
    } finally {
        await setHidden(false);
    }
});

await check('the captions are mirrored, as the program draws them, into a live region', async () => {
    const captions = await page.evaluate(() => ({
        said: window.captions, live: document.getElementById('caption').getAttribute('aria-live'),
    }));
    expect(captions.live === 'polite', `aria-live is ${captions.live}`);
    const want = ['Sprite version ordinaire', 'Sprite version transparent', 'Sprite version changment d\'echelle',
                  'Sprite version rotation'];
    expect(JSON.stringify(captions.said) === JSON.stringify(want), `the region said ${JSON.stringify(captions.said)}`);
});

await check('the animation runs at 70 frames a second of real time', async () => {
    // Picture i of the animation is native frame refresh[i] - refresh[0], and
    // each picture carries the page's refresh it was shown on. Where the
    // browser was held up (by the host, a collection) and the program woke
    // refreshes late, it misses them as a PC does, so the measure is robust
    // to a few: most pictures come on the refresh the native run shows them
    // on, and the refresh counter keeps real time over each second.
    const recorded = await page.evaluate(() => window.recorded);
    const shown = animation.map((_, i) => recorded[firstFrame + i]);
    const seconds = (shown[shown.length - 1].time - shown[0].time) / 1000;
    expect(seconds > 3, `measured over ${seconds} s only`);
    let onTime = 0;
    for (let i = 1; i < shown.length; ++i)
        if (shown[i].refresh - shown[i - 1].refresh === animation[i].refresh - animation[i - 1].refresh) ++onTime;
    expect(onTime >= 0.9 * (shown.length - 1), `only ${onTime} of ${shown.length - 1} pictures came on their refresh`);
    const rates = [];
    for (let i = 0, j = 0; i < shown.length; ++i) {
        while (j < shown.length && shown[j].time - shown[i].time < 1000) ++j;
        if (j === shown.length) break;
        rates.push((shown[j].refresh - shown[i].refresh) / ((shown[j].time - shown[i].time) / 1000));
    }
    rates.sort((a, b) => a - b);
    const rate = rates[rates.length >> 1];
    expect(Math.abs(rate - kRefreshHz) <= 2,
           `${rate.toFixed(2)} refreshes a second (the median over ${rates.length} spans of a second)`);
});

await check('Alt+Enter asks for full screen and is not a key for the program', async () => {
    const before = await page.evaluate(() => window.spritedemo.fullscreenRequests);
    await press('Enter', 'Alt');
    await sleep(300);
    const after = await page.evaluate(() => ({
        requests: window.spritedemo.fullscreenRequests, full: document.fullscreenElement !== null,
        mode: window.spritedemo.mode,
    }));
    expect(after.requests === before + 1, `${after.requests - before} requests`);
    expect(after.mode === 0x13, 'the animation ended');
    if (after.full) await press('Enter', 'Alt');
    const s0 = await state();
    await sleep(300);
    const s1 = await state();
    expect(s1.mode === 0x13 && s1.pictures > s0.pictures, 'the animation stopped');
});

await check('a hidden tab stops the clock and sleeps without a timer; it goes on without catching up', async () => {
    await setHidden(true);
    await sleep(100);
    const a = await state();
    const wakesBefore = await wakes();
    await sleep(1000);
    const b = await state();
    const woken = await wakes() - wakesBefore;
    expect(b.refresh === a.refresh, `the clock moved by ${b.refresh - a.refresh} refreshes while hidden`);
    expect(b.pictures === a.pictures, `${b.pictures - a.pictures} pictures while hidden`);
    expect(woken === 0, `${woken} wake-ups in 1 s hidden`);
    await setHidden(false);
    const shown = await state();
    await sleep(500);
    const later = await state();
    // Shown again, it goes on from where it stopped: by the visible time
    // only. That is at least the time from `shown` and at most the time from
    // `b` (the tab was shown on the way between them).
    const moved = later.refresh - b.refresh;
    const visible = (later.ms - shown.ms) / 1000 * kRefreshHz, sinceB = (later.ms - b.ms) / 1000 * kRefreshHz;
    expect(moved >= visible - 3 && moved <= sinceB + 3,
           `the clock moved by ${moved} refreshes in ${visible.toFixed(1)} to ${sinceB.toFixed(1)} refreshes of ` +
           'visible time');
    expect(later.pictures - b.pictures >= 20, `only ${later.pictures - b.pictures} pictures in the 0.5 s after`);
});

await check('Pause stops the clock and holds the picture, says so, loses keys meanwhile; Pause goes on', async () => {
    await press('Pause');
    await sleep(100);
    const a = await state();
    const said = await page.evaluate(() => document.getElementById('status').textContent);
    await press('x');
    await sleep(1000);
    const b = await state();
    expect(said === 'paused: Pause resumes', `the page says ${JSON.stringify(said)}`);
    expect(b.refresh === a.refresh, `the clock moved by ${b.refresh - a.refresh} refreshes while paused`);
    expect(b.pictures === a.pictures, `${b.pictures - a.pictures} pictures while paused`);
    await press('Pause');
    await sleep(500);
    const c = await state();
    expect(c.mode === 0x13, 'the key typed while paused reached the program');
    expect(c.pictures - b.pictures >= 20, `only ${c.pictures - b.pictures} pictures in the 0.5 s after`);
    // Going on, the clock does not catch up the second it stood: it moves by
    // no more than the page's time since (which the key's way in is part of).
    const since = (c.ms - b.ms) / 1000 * kRefreshHz;
    expect(c.refresh - b.refresh <= since + 2,
           `the clock caught up: ${c.refresh - b.refresh} refreshes in ${since.toFixed(1)} refreshes of time`);
    const now = await page.evaluate(() => document.getElementById('status').textContent);
    expect(now === '', `the page still says ${JSON.stringify(now)}`);
});

await check('a key ends the animation; the panel shows the dump and credits as the native run prints them',
            async () => {
    await press('F1');
    await waitFor('the end', s => s.status !== null, 5000);
    const shown = await page.evaluate(() => ({
        text: document.getElementById('text-out').textContent,
        elements: document.getElementById('text-out').children.length,
        panel: !document.getElementById('text').hidden, stage: !document.getElementById('stage').hidden,
        status: window.spritedemo.status, focus: document.activeElement.id,
        heading: document.getElementById(document.getElementById('text').getAttribute('aria-labelledby'))?.textContent,
        focusable: document.getElementById('text-out').tabIndex,
        caption: document.getElementById('caption').textContent,
    }));
    expect(shown.status === 0 && textRun.status === 0, `statuses ${shown.status}, native ${textRun.status}`);
    expect(shown.panel && !shown.stage, 'the panel does not replace the canvas');
    expect(shown.elements === 0, 'the text holds markup');
    expect(shown.heading && /text screen/.test(shown.heading), `the panel is labelled ${shown.heading}`);
    expect(shown.focusable === 0, 'the text cannot be reached to be scrolled or read');
    expect(shown.focus === 'again', `the focus is on ${JSON.stringify(shown.focus)}, not Run again`);
    expect(shown.caption === '', `the caption region still says ${shown.caption}`);
    const want = consoleText(textRun.stdout);
    const got = shown.text.split('\n').map(line => line.trimEnd()).join('\n');
    expect(got === want, `the panel shows\n${got}\nand the native run\n${want}`);
    // The ship's bytes are shown as their code page 437 glyphs: 200 as the
    // box corner U+255A, 201 as U+2554, 148 as o with diaeresis.
    for (const glyph of ['\u255A', '\u2554', '\u00F6']) expect(got.includes(glyph), `no ${glyph}`);
});

await check('Run again starts a new run from stage 1', async () => {
    await page.click('#again');
    await waitFor('stage 1 again', s => s.running && s.mode === 0x13 && s.pictures >= 1);
    await expectPicture(0, 'stage 1');
});

await check('every key the PC has is the program\'s; Tab, lone modifiers and other keys are not', async () => {
    // The keys as KeyboardEvent.key names, and whether the program takes them.
    const keys = [
        ['Enter', true], ['Escape', true], ['Backspace', true], ['ArrowUp', true], ['ArrowDown', true],
        ['ArrowLeft', true], ['ArrowRight', true], ['Home', true], ['End', true], ['PageUp', true],
        ['PageDown', true], ['Insert', true], ['Delete', true],
        ...Array.from({length: 12}, (_, i) => [`F${i + 1}`, true]),
        [' ', true], ['a', true], ['Z', true], ['0', true], ['~', true], ['!', true],
        ['Tab', false], ['Shift', false], ['Control', false], ['Alt', false], ['CapsLock', false],
        ['F13', false], ['\u00E9', false], ['Dead', false], ['Unidentified', false], ['ContextMenu', false],
    ];
    const taken = await page.evaluate(keys => keys.map(([key]) => {
        const event = new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true});
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
    }), keys);
    const wrong = keys.filter(([key, want], i) => taken[i] !== want).map(([key, want]) => `${key} ${want ? 'not ' : ''}taken`);
    expect(wrong.length === 0, wrong.join(', '));
});

await check('an extended key types two codes: F1 on stage 1 ends stages 1 and 2', async () => {
    await page.evaluate(() => window.spritedemo.restart());
    await waitFor('stage 1 again', s => s.running && s.mode === 0x13 && s.pictures >= 1);
    await press('F1');
    // Stage 2 may be shown for a refresh between the two codes; stage 3 comes
    // without another key.
    const start = Date.now();
    for (;;) {
        if (!firstDifference(await screenRgba(), nativePictures[2].rgba)) break;
        expect(Date.now() - start < 3000, 'stage 3 did not come');
        await sleep(50);
    }
});

await check('without the picture the panel shows the error as the native run prints it', async () => {
    await page.evaluate(() => window.spritedemo.restart({picture: false}));
    await waitFor('the end', s => s.status !== null, 5000);
    const shown = await page.evaluate(() => ({
        text: document.getElementById('text-out').textContent, status: window.spritedemo.status,
    }));
    expect(shown.status === 1 && failureRun.status === 1, `statuses ${shown.status}, native ${failureRun.status}`);
    // The page's program runs in /, the native one ran in an empty directory.
    const want = consoleText(failureRun.stdout + failureRun.stderr.split(emptyDir).join('/'));
    const got = shown.text.split('\n').map(line => line.trimEnd()).join('\n').trimEnd();
    expect(got === want.trimEnd(), `the panel shows\n${got}\nand the native run\n${want}`);
});

await check('?stats prints how the run went after the credits, as --stats does', async () => {
    const opened = Date.now();
    await openPage(`${pageUrl}?stats`);
    for (const pictures of [2, 3, 4]) {
        await press(' ');
        await waitFor(`picture ${pictures}`, s => s.pictures >= pictures);
    }
    await sleep(1000);
    await press(' ');
    await waitFor('the end', s => s.status !== null, 5000);
    const wall = (Date.now() - opened) / 1000;
    const shown = await page.evaluate(() => ({
        text: document.getElementById('text-out').textContent, pictures: window.spritedemo.pictures,
        status: window.spritedemo.status,
    }));
    expect(shown.status === 0, `status ${shown.status}`);
    const got = shown.text.split('\n').map(line => line.trimEnd()).join('\n').trimEnd();
    const want = consoleText(textRun.stdout).trimEnd();
    expect(got.startsWith(`${want}\n`), `before the stats the panel shows\n${got}`);
    // The panel is 80 columns wide: the line goes on in the rows below.
    const rows = got.slice(want.length + 1).split('\n');
    const last = rows.map((row, i) => i + 1 < rows.length ? row.padEnd(80) : row).join('');
    const m = /^spritedemo: stats: (\d+) refreshes, (\d+) pictures shown, 0 skipped by the host; refresh interval mean ([\d.]+) ms, longest ([\d.]+) ms; CPU time ([\d.]+) s$/
        .exec(last);
    expect(m, `the last line is ${JSON.stringify(last)}`);
    const [refreshes, pictures, mean, longest, cpu] = m.slice(1).map(Number);
    expect(pictures === shown.pictures, `${pictures} pictures counted, the page showed ${shown.pictures}`);
    expect(refreshes >= kRefreshHz && refreshes <= wall * kRefreshHz, `${refreshes} refreshes in ${wall.toFixed(2)} s`);
    // Refreshes are paced in real time: 1000 / 70.086 = 14.268 ms apart.
    expect(Math.abs(mean - 1000 / kRefreshHz) < 1, `mean interval ${mean} ms`);
    expect(longest >= mean, `longest interval ${longest} ms under the mean ${mean} ms`);
    // The program's own time, not the time it slept waiting for keys and refreshes.
    expect(cpu > 0 && cpu < wall / 2, `CPU time ${cpu} s of ${wall.toFixed(2)} s`);
});

await check('served over http, the page asks the server for nothing but itself', async () => {
    const asked = [];
    const server = http.createServer((request, response) => {
        asked.push(request.url);
        if (request.url !== '/') {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'}).end(fs.readFileSync(pagePath));
    });
    await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
    try {
        const errorsBefore = pageErrors.length;
        await openPage(`http://127.0.0.1:${server.address().port}/`);
        await expectPicture(0, 'stage 1');
        await sleep(1000);  // the time a browser takes to ask for a missing icon
        expect(JSON.stringify(asked) === '["/"]', `the server was asked for ${asked.join(', ')}`);
        expect(pageErrors.length === errorsBefore, pageErrors.slice(errorsBefore).join('; '));
    } finally {
        server.close();
    }
});

await chromiumOnly('under prefers-reduced-motion the animation waits for Play, then swings exactly', async () => {
    await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'reduce'}]);
    try {
        await openPage();
        for (const pictures of [2, 3]) {
            await press(' ');
            await waitFor(`picture ${pictures}`, s => s.pictures >= pictures);
        }
        await press(' ');
        await waitFor('the animation', s => s.pictures >= 5);
        await sleep(1000);
        const held = await state();
        const play = await box('#play');
        expect(await page.evaluate(() => window.spritedemo.waitingForPlay), 'the clock does not wait for Play');
        expect(held.pictures <= 6, `${held.pictures - 3} pictures of the animation without Play`);
        expect(play.shown && play.text === 'Play', `the Play button is ${JSON.stringify(play)}`);
        expect((await box('#status')).text.length > 0, 'nothing says why the animation waits');
        await page.click('#play');
        await sleep(1000);
        const swinging = await state();
        expect(swinging.pictures - held.pictures > 50, `${swinging.pictures - held.pictures} pictures in 1 s after Play`);
        expect(!(await box('#play')).shown, 'Play is still shown');
        // Held or not, the frames are the native run's, none skipped.
        const recorded = await page.evaluate(() => window.recorded.map(r => r && r.hash));
        const first = recorded[3] === cleared && animation[0].hash !== cleared ? 4 : 3;
        for (let i = 0; i < Math.min(60, swinging.pictures - first); ++i)
            expect(recorded[first + i] === animation[i].hash, `animation picture ${i} is not the native one`);
    } finally {
        await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'no-preference'}]);
    }
});

await chromiumOnly('on a touch screen: Next shown, taps on the picture and on Next type keys, targets of 44 px',
                   async () => {
    await page.setViewport({width: 390, height: 844, deviceScaleFactor: 2, hasTouch: true, isMobile: true});
    try {
        await openPage();
        const next = await box('#next');
        expect(next.shown && next.text === 'Next', `the Next control is ${JSON.stringify(next)}`);
        const help = await page.evaluate(() => document.getElementById('help').innerText);
        expect(/Tap the picture/.test(help) && !/Alt/.test(help), `the help says ${JSON.stringify(help)}`);
        for (const id of ['next', 'fullscreen']) {
            const b = await box(`#${id}`);
            if (b.shown) expect(b.width >= 44 && b.height >= 44, `#${id} is ${b.width} x ${b.height} CSS px`);
        }
        const view = await page.$('#view');
        const r = await view.boundingBox();
        await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
        await waitFor('stage 2', s => s.pictures >= 2);
        await expectPicture(1, 'stage 2');
        await page.tap('#next');
        await waitFor('stage 3', s => s.pictures >= 3);
        await expectPicture(2, 'stage 3');
        await expectView('stage 3 on a phone');
    } finally {
        await page.setViewport({width: 1000, height: 760, deviceScaleFactor: 1});
    }
});

await check('with a mouse the Next control is not shown and the help says what to press', async () => {
    await openPage();
    const next = await box('#next');
    expect(!next.shown, 'Next is shown without a touch screen');
    const help = await page.evaluate(() => document.getElementById('help').innerText);
    expect(/Space/.test(help) && /click/.test(help), `the help says ${JSON.stringify(help)}`);
});

await chromiumOnly('without JavaScript the page says so and shows no dead button', async () => {
    await page.setJavaScriptEnabled(false);
    try {
        await page.goto(pageUrl);
        const shown = await page.evaluate(() => ({
            noscript: document.querySelector('noscript + *') && document.body.innerText,
            buttons: [...document.querySelectorAll('button')].filter(b => b.getClientRects().length > 0).length,
        }));
        expect(/JavaScript/.test(shown.noscript), `the page says ${JSON.stringify(shown.noscript)}`);
        expect(shown.buttons === 0, `${shown.buttons} buttons shown`);
    } finally {
        await page.setJavaScriptEnabled(true);
    }
});

await check('Record saves what the monitor shows from then on as a 1280 x 960 video download, saying where', async () => {
    await openPage();
    // The download the page starts: its name and bytes, as the browser would save them.
    await page.evaluate(() => {
        window.saved = null;
        HTMLAnchorElement.prototype.click = function () {
            const name = this.download;
            fetch(this.href).then(r => r.arrayBuffer()).then(b => {
                window.saved = {name, bytes: Array.from(new Uint8Array(b))};
            });
        };
    });
    const recordState = () => page.evaluate(() => ({
        pressed: document.getElementById('record').getAttribute('aria-pressed'),
        label: document.getElementById('record').textContent,
        status: document.getElementById('record-status').textContent,
    }));
    await page.click('#record');
    let shown = await recordState();
    expect(shown.pressed === 'true' && shown.label === 'Stop recording', `the button is ${JSON.stringify(shown)}`);
    const name = /^Recording to (spritedemo-0001\.(webm|mp4))/.exec(shown.status);
    expect(name, `the status says ${JSON.stringify(shown.status)}`);
    await page.evaluate(() => document.activeElement.blur());
    await (await page.$('#view')).click();
    await waitFor('stage 2', s => s.pictures >= 2);
    await sleep(300);
    await page.click('#record');
    const end = Date.now() + 10000;
    let saved = null;
    while (!(saved = await page.evaluate(() => window.saved)) && Date.now() < end) await sleep(50);
    expect(saved, 'no download');
    shown = await recordState();
    expect(shown.pressed === 'false' && shown.label === 'Record', `the button is ${JSON.stringify(shown)}`);
    expect(shown.status === `Saved as ${name[1]} in your downloads.`, `the status says ${JSON.stringify(shown.status)}`);
    expect(saved.name === name[1], `the download is named ${saved.name}`);
    const bytes = Buffer.from(saved.bytes);
    const webm = bytes.subarray(0, 4).equals(Buffer.from([0x1A, 0x45, 0xDF, 0xA3]));
    const mp4 = bytes.subarray(4, 8).toString('latin1') === 'ftyp';
    expect(bytes.length > 1000 && (name[2] === 'webm' ? webm : mp4), `${bytes.length} bytes, no ${name[2]} header`);
    const file = path.join(work, saved.name);
    fs.writeFileSync(file, bytes);
    const probe = spawnSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
                                        'stream=width,height,nb_read_frames', '-of', 'default=nw=1', file],
                            {encoding: 'utf8'});
    if (probe.error) return;  // no ffprobe here (package ffmpeg): the header is what can be checked
    expect(/width=1280\n/.test(probe.stdout) && /height=960\n/.test(probe.stdout), `ffprobe says ${probe.stdout}`);
    const frames = Number((/nb_read_frames=(\d+)/.exec(probe.stdout) || [])[1]);
    expect(frames >= 2, `${frames} frames: stage 1 and stage 2 at least`);
    // Its first and last frames are stages 1 and 2 at 4:3 by whole repeats:
    // each screen pixel's centre in its colour, within what the browser's
    // encoder loses.
    const kTolerance = 48;
    const firstRow = r => 2 * Math.floor(r * 12 / 5);
    for (const [which, filter, picture] of [['first', 'select=eq(n\\,0)', 0], ['last', 'reverse', 1]]) {
        const decoded = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', filter, '-frames:v', '1', '-f', 'rawvideo',
                                             '-pix_fmt', 'rgb24', '-'], {maxBuffer: 1 << 24});
        expect(decoded.stdout && decoded.stdout.length === 1280 * 960 * 3, `the ${which} frame was not decoded`);
        let worst = 0;
        for (let y = 0; y < 200; ++y)
            for (let x = 0; x < 320; ++x) {
                const oy = Math.floor((firstRow(y) + firstRow(y + 1)) / 2), ox = 4 * x + 2;
                let d = 0;
                for (let c = 0; c < 3; ++c)
                    d = Math.max(d, Math.abs(decoded.stdout[(oy * 1280 + ox) * 3 + c] -
                                             nativePictures[picture].rgba[(y * 320 + x) * 4 + c]));
                worst = Math.max(worst, d);
            }
        expect(worst <= kTolerance, `the ${which} frame is off stage ${picture + 1} by ${worst} at a pixel's centre`);
    }
});

await check('no script error on the page', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
});

await browser.close();
fs.rmSync(work, {recursive: true, force: true});
console.log(`${kind}: ${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed === 0 ? 0 : 1);
