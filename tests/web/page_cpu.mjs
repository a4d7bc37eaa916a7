// What the web page costs the machine it runs on: the processor time of the
// browser's renderer and GPU processes, read from /proc, while the page waits
// for a key on stage 1, while it animates, and while its tab is hidden; and,
// for comparison, the same for the least a canvas animation costs there.
//   node page_cpu.mjs --page spritedemo.html [--seconds 10] [--width 1280 --height 800]
// A measurement, not a test: it prints a table and always exits 0 when it
// could measure. Headless Chromium (the system's) at 1280 x 800 by default.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {execFileSync} from 'node:child_process';
import {pathToFileURL} from 'node:url';
import {countWakes, launch, option} from './browser.mjs';

const pagePath = path.resolve(option('--page'));
const seconds = Number(option('--seconds', '10'));
const width = Number(option('--width', '1280'));
const height = Number(option('--height', '800'));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}));

const browser = await launch('chromium', {width, height});
const page = browser.page;

await countWakes(page);

// The browser's processes: pid -> {type, ticks} (user + system time).
function processes() {
    const all = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            // Chromium rewrites its command line as one string: the type is
            // found in it rather than among its arguments.
            const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
            const type = /(?:^|[\s\0])--type=([\w-]+)/.exec(cmdline)?.[1] ?? 'browser';
            all.set(Number(entry), {parent: Number(fields[1]), type, ticks: Number(fields[11]) + Number(fields[12])});
        } catch {}  // a process that ended meanwhile
    }
    // The browser process and its descendants.
    const ours = new Map();
    const root = browser.pid;
    for (const [pid, p] of all) {
        for (let at = pid, steps = 0; at > 1 && steps < 64; at = all.get(at)?.parent ?? 0, ++steps)
            if (at === root) {
                ours.set(pid, p);
                break;
            }
    }
    return ours;
}

function ticksByType(snapshot) {
    const sums = {};
    for (const p of snapshot.values()) sums[p.type] = (sums[p.type] || 0) + p.ticks;
    return sums;
}

async function measure(what) {
    const before = processes();
    const wakesBefore = await page.evaluate(() => window.wakes);
    const start = process.hrtime.bigint();
    await new Promise(resolve => setTimeout(resolve, seconds * 1000));
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    const wakes = (await page.evaluate(() => window.wakes)) - wakesBefore;
    const after = processes();
    // Time of processes alive at both ends.
    const delta = new Map();
    for (const [pid, p] of after) if (before.has(pid)) delta.set(pid, {type: p.type, ticks: p.ticks - before.get(pid).ticks});
    const sums = ticksByType(delta);
    const percent = type => 100 * (sums[type] || 0) / ticksPerSecond / elapsed;
    return {what, renderer: percent('renderer'), gpu: percent('gpu-process'),
            wakes: wakes / elapsed, pictures: await page.evaluate(() => window.spritedemo.pictures)};
}

const state = () => page.evaluate(() => ({pictures: window.spritedemo.pictures, mode: window.spritedemo.mode}));
async function waitFor(predicate) {
    for (const end = Date.now() + 10000; Date.now() < end; await new Promise(r => setTimeout(r, 20)))
        if (predicate(await state())) return;
    throw new Error('the page did not get there');
}

await page.goto(pathToFileURL(pagePath).href);
await waitFor(s => s.pictures >= 1 && s.mode === 0x13);
await new Promise(r => setTimeout(r, 1000));
const rows = [await measure('waiting for a key (stage 1)')];
for (const pictures of [2, 3, 4]) {
    await page.keyboard.press(' ');
    await waitFor(s => s.pictures >= pictures);
}
await new Promise(r => setTimeout(r, 1000));
rows.push(await measure('animating'));
// As a browser hides a tab (headless Chromium never does).
await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
    document.dispatchEvent(new Event('visibilitychange'));
});
await new Promise(r => setTimeout(r, 500));
rows.push(await measure('animation, tab hidden'));
// The floor of any animation on a canvas in this browser: a page that
// changes one 64 x 64 square of a canvas the page's size at every frame.
await page.setContent(`<body style="margin:0"><canvas width="${width}" height="${height}"></canvas><script>
    window.spritedemo = {pictures: 0};
    const context = document.querySelector('canvas').getContext('2d');
    const frame = () => {
        context.fillStyle = ++window.spritedemo.pictures % 2 ? '#f00' : '#00f';
        context.fillRect(100, 100, 64, 64);
        requestAnimationFrame(frame);
    };
    frame();
</script></body>`);
await new Promise(r => setTimeout(r, 1000));
rows.push(await measure('for comparison: a canvas changing 64 x 64 pixels a frame'));
await browser.close();

console.log(`headless Chromium ${browser.version}, ${width} x ${height}, ${seconds} s each, ` +
            `${os.cpus().length} cores (${os.cpus()[0].model.trim()}), load ${os.loadavg()[0].toFixed(2)}`);
console.log('| state | renderer % | GPU process % | both % | page wake-ups a second |');
console.log('|---|---:|---:|---:|---:|');
for (const r of rows)
    console.log(`| ${r.what} | ${r.renderer.toFixed(1)} | ${r.gpu.toFixed(1)} | ${(r.renderer + r.gpu).toFixed(1)} | ` +
                `${r.wakes.toFixed(0)} |`);
