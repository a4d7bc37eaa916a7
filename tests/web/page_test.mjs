// The web page in the system's headless Chromium, opened from file://,
// against the native build's headless run of the same program:
//   node page_test.mjs --page spritedemo.html --native path/to/spritedemo
// Checks the stills and all 256 frames of the animation read back from the
// page's #screen canvas, the keys, the frame rate, Alt+Enter, the pause of a
// hidden tab, the text panel (dump, credits, the error path), running again
// and the page's ?stats. Prints one line per check, then "N passed, N failed".
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import zlib from 'node:zlib';

let chromium;
try {
    ({chromium} = await import('playwright-core'));
} catch {
    console.error('playwright-core is not installed: npm ci --prefix tests/web');
    process.exit(2);
}

const kRefreshHz = 25175000 / (800 * 449);

function argument(name) {
    const i = process.argv.indexOf(name);
    if (i < 0 || i + 1 >= process.argv.length) {
        console.error(`usage: node page_test.mjs --page spritedemo.html --native spritedemo (missing ${name})`);
        process.exit(2);
    }
    return path.resolve(process.argv[i + 1]);
}
const pagePath = argument('--page');
const nativeProgram = argument('--native');
for (const [file, what] of [[pagePath, 'the page (cmake --build --preset web)'],
                            [nativeProgram, 'the native program (cmake --workflow --preset default)']]) {
    if (!fs.existsSync(file)) {
        console.error(`${file} is missing: build ${what}`);
        process.exit(2);
    }
}

// ---------------------------------------------------------------------------
// Checks

let passed = 0, failed = 0;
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
function expect(condition, message) {
    if (!condition) throw new Error(message);
}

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

// The same hash the page side computes (FNV-1a, 32 bits).
function fnv(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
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

// ---------------------------------------------------------------------------
// The browser

function onPath(names) {
    for (const dir of (process.env.PATH || '').split(path.delimiter))
        for (const name of names) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {}
        }
    return null;
}
const executablePath = onPath(['chromium', 'chromium-browser']);
if (!executablePath) {
    console.error('no chromium on the PATH (apt-get install chromium)');
    process.exit(2);
}
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'spritedemo-web-profile-'));
const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args,
    viewport: {width: 1000, height: 760},
});
const page = context.pages()[0] || await context.newPage();
const requests = [];
page.on('request', request => requests.push(request.url()));
const pageErrors = [];
page.on('pageerror', error => pageErrors.push(error.message));

const pageUrl = pathToFileURL(pagePath).href;
await page.goto(pageUrl);

// Records every picture shown from now on: its hash, time and the refresh.
await page.evaluate(() => {
    const context = document.getElementById('screen').getContext('2d');
    window.recorded = [];
    window.spritedemo.onpicture = (canvas, refresh) => {
        const bytes = context.getImageData(0, 0, 320, 200).data;
        let h = 0x811c9dc5;
        for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
        // Picture number n of the run is the native run's picture n too.
        window.recorded[window.spritedemo.pictures - 1] = {hash: h, time: performance.now(), refresh};
    };
});

const screenRgba = async () => Buffer.from(await page.evaluate(
    () => Array.from(document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data)));
const state = () => page.evaluate(() => ({
    pictures: window.spritedemo.pictures, refresh: window.spritedemo.refresh, mode: window.spritedemo.mode,
    status: window.spritedemo.status, running: window.spritedemo.running,
}));
async function waitFor(what, predicate, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
        const s = await state();
        if (predicate(s)) return s;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
        await page.waitForTimeout(20);
    }
}
function firstDifference(a, b) {
    for (let i = 0; i < a.length; i += 4)
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3])
            return `(${(i / 4) % 320},${Math.floor(i / 4 / 320)}): page ${[...a.subarray(i, i + 4)]}, native ${
                [...b.subarray(i, i + 4)]}`;
    return null;
}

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
    const difference = firstDifference(rgba, nativePictures[0].rgba);
    expect(!difference, `differs at ${difference}`);
});

await check('keys the program takes are taken from the page, the others left to the browser', async () => {
    await page.evaluate(() => {
        window.prevented = {};
        window.addEventListener('keydown', e => { window.prevented[e.key] = e.defaultPrevented; });
    });
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control+a');
    await page.waitForTimeout(300);
    const s = await state();
    expect(s.pictures === 1, `a modifier alone or Ctrl+A changed the picture (${s.pictures} pictures)`);
    await page.keyboard.press('Enter');
    await waitFor('stage 2', s => s.pictures >= 2);
    const rgba = await screenRgba();
    const difference = firstDifference(rgba, nativePictures[1].rgba);
    expect(!difference, `stage 2 differs at ${difference}`);
    await page.keyboard.press('x');
    await waitFor('stage 3', s => s.pictures >= 3);
    const difference3 = firstDifference(await screenRgba(), nativePictures[2].rgba);
    expect(!difference3, `stage 3 differs at ${difference3}`);
    const prevented = await page.evaluate(() => window.prevented);
    expect(prevented.Enter === true && prevented.x === true, `Enter or x not taken: ${JSON.stringify(prevented)}`);
    expect(prevented.Shift === false && prevented.a === false, `Shift or Ctrl+A taken: ${JSON.stringify(prevented)}`);
});

// After the stills, the animation's pictures (a frame equal to the one before
// is not a new picture). The animation starts by clearing the screen: on the
// virtual clock no refresh falls before its first frame is drawn, on a real
// one it may, and the page then shows the cleared screen first.
const animation = nativePictures.slice(3);
const cleared = fnv(Buffer.alloc(320 * 200 * 4, Buffer.from([0, 0, 0, 255])));
let firstFrame = 3;  // the page's picture number of the animation's first frame
await page.keyboard.press('Space');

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

await check('the animation runs at 70 frames a second of real time', async () => {
    // Picture i of the animation is native frame refresh[i] - refresh[0]: the
    // frames passed between two pictures, over the page's time between them.
    const recorded = await page.evaluate(() => window.recorded);
    const first = recorded[firstFrame], last = recorded[firstFrame + animation.length - 1];
    const frames = animation[animation.length - 1].refresh - animation[0].refresh;
    const seconds = (last.time - first.time) / 1000;
    const rate = frames / seconds;
    expect(seconds > 3, `measured over ${seconds} s only`);
    expect(Math.abs(rate - 70) <= 2, `${rate.toFixed(2)} frames a second over ${seconds.toFixed(2)} s`);
    // The page's refresh counter follows the same clock.
    const refreshRate = (last.refresh - first.refresh) / seconds;
    expect(Math.abs(refreshRate - kRefreshHz) <= 2, `the refresh counter ran at ${refreshRate.toFixed(2)} Hz`);
});

await check('Alt+Enter asks for full screen and is not a key for the program', async () => {
    const before = await page.evaluate(() => window.spritedemo.fullscreenRequests);
    await page.keyboard.press('Alt+Enter');
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => ({
        requests: window.spritedemo.fullscreenRequests, full: document.fullscreenElement !== null,
        mode: window.spritedemo.mode,
    }));
    expect(after.requests === before + 1, `${after.requests - before} requests`);
    expect(after.mode === 0x13, 'the animation ended');
    if (after.full) await page.keyboard.press('Alt+Enter');
    const s0 = await state();
    await page.waitForTimeout(300);
    const s1 = await state();
    expect(s1.mode === 0x13 && s1.pictures > s0.pictures, 'the animation stopped');
});

await check('a hidden tab stops the clock, and it goes on without catching up', async () => {
    // Headless Chromium never hides a page: the page is told it is hidden as
    // a browser tells it, by visibilityState and visibilitychange.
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
    await setHidden(true);
    const a = await state();
    await page.waitForTimeout(1000);
    const b = await state();
    expect(b.refresh === a.refresh, `the clock moved by ${b.refresh - a.refresh} refreshes while hidden`);
    expect(b.pictures - a.pictures <= 1, `${b.pictures - a.pictures} pictures while hidden`);
    const clock = () => page.evaluate(() => ({refresh: window.spritedemo.refresh, ms: performance.now()}));
    await setHidden(false);
    const shown = await clock();
    await page.waitForTimeout(500);
    const later = await clock();
    const c = await state();
    // Shown again, it goes on from where it stopped: by the visible time only.
    const moved = later.refresh - b.refresh, visible = (later.ms - shown.ms) / 1000 * kRefreshHz;
    expect(Math.abs(moved - visible) <= 3,
           `the clock moved by ${moved} refreshes in ${visible.toFixed(1)} refreshes of visible time`);
    expect(c.pictures - b.pictures >= 20, `only ${c.pictures - b.pictures} pictures in the 0.5 s after`);
});

await check('a key ends the animation; the panel shows the dump and credits as the native run prints them',
            async () => {
    await page.keyboard.press('F1');
    await waitFor('the end', s => s.status !== null, 5000);
    const shown = await page.evaluate(() => ({
        text: document.getElementById('text-out').textContent,
        elements: document.getElementById('text-out').children.length,
        panel: !document.getElementById('text').hidden, stage: !document.getElementById('stage').hidden,
        status: window.spritedemo.status,
    }));
    expect(shown.status === 0 && textRun.status === 0, `statuses ${shown.status}, native ${textRun.status}`);
    expect(shown.panel && !shown.stage, 'the panel does not replace the canvas');
    expect(shown.elements === 0, 'the text holds markup');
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
    const difference = firstDifference(await screenRgba(), nativePictures[0].rgba);
    expect(!difference, `differs at ${difference}`);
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
    await page.goto(`${pageUrl}?stats`);
    await waitFor('stage 1', s => s.running && s.mode === 0x13 && s.pictures >= 1);
    for (const pictures of [2, 3, 4]) {
        await page.keyboard.press('Space');
        await waitFor(`picture ${pictures}`, s => s.pictures >= pictures);
    }
    await page.waitForTimeout(1000);
    await page.keyboard.press('Space');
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

await check('no script error on the page', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
});

await context.close();
fs.rmSync(profile, {recursive: true, force: true});
fs.rmSync(work, {recursive: true, force: true});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
