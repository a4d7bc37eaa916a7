// The browsers the web tests drive, both the system's own and never a
// downloaded one: Chromium over the DevTools protocol and Firefox ESR over
// WebDriver BiDi, both through puppeteer-core, headless.
import fs from 'node:fs';
import path from 'node:path';

let puppeteer;
try {
    ({default: puppeteer} = await import('puppeteer-core'));
} catch {
    console.error('puppeteer-core is not installed: npm ci --prefix tests/web');
    process.exit(2);
}

// The value after `name` on the command line, or `otherwise`; without either
// the usage goes to standard error and the process exits with status 2.
export function option(name, otherwise) {
    const i = process.argv.indexOf(name);
    if (i >= 0 && i + 1 < process.argv.length) return process.argv[i + 1];
    if (otherwise !== undefined) return otherwise;
    console.error(`${path.basename(process.argv[1])}: missing ${name}`);
    process.exit(2);
}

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

// The Debian package each browser comes in, and the names it has on the PATH.
export const browsers = {
    chromium: {names: ['chromium', 'chromium-browser'], package: 'chromium'},
    firefox: {names: ['firefox-esr', 'firefox'], package: 'firefox-esr'},
};

// Whether `kind` is installed.
export function installed(kind) { return onPath(browsers[kind].names) !== null; }

// Starts `kind` with one page of `viewport` ({width, height, hasTouch}).
// Returns {page, pid, version, close()}.
export async function launch(kind, viewport) {
    const executablePath = onPath(browsers[kind].names);
    if (!executablePath) throw new Error(`no ${kind} on the PATH (apt-get install ${browsers[kind].package})`);
    let browser;
    if (kind === 'chromium') {
        const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                      '--disable-component-update', '--disable-sync'];
        if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
        browser = await puppeteer.launch({executablePath, headless: true, args, defaultViewport: null});
    } else {
        browser = await puppeteer.launch({
            browser: 'firefox', executablePath, headless: true, protocol: 'webDriverBiDi', defaultViewport: null,
            extraPrefsFirefox: {
                // Nothing of its own on the network while the page is checked.
                'network.captive-portal-service.enabled': false,
                'network.connectivity-service.enabled': false,
                'browser.safebrowsing.update.enabled': false,
            },
        });
    }
    const pages = await browser.pages();
    const page = pages[0] || await browser.newPage();
    await page.setViewport({deviceScaleFactor: 1, ...viewport});
    return {
        page,
        pid: browser.process().pid,
        version: await browser.version(),
        close: () => browser.close(),
    };
}

// From the next document on, `window.wakes` counts the page's wake-ups: every
// timer and animation-frame callback it runs.
export function countWakes(page) {
    return page.evaluateOnNewDocument(() => {
        window.wakes = 0;
        for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
            const original = window[name];
            window[name] = function(callback, ...rest) {
                const counted = typeof callback === 'function' ? function(...a) {
                    ++window.wakes;
                    return callback.apply(this, a);
                } : callback;
                return original.call(window, counted, ...rest);
            };
        }
    });
}
