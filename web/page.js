// The page around the demo: one run of the program at a time (a fresh
// WebAssembly instance each), its clock, its keys, its screen and its text.
//
// Screen: the program converts only the rectangle of each picture that
// changed, in a 320 x 200 RGBA screen in its own memory, which the page reads
// in place: that rectangle goes into #screen (320 x 200, read back by the
// tests) at once, and into #view at the next animation frame of the browser
// (several pictures between two frames draw their rectangles' union once).
// #view is #screen blown up by the smallest whole number k that reaches the
// shown size, with nearest sampling (every emulated pixel a k x k block),
// then scaled down by the browser's smooth filter to the largest 4:3
// rectangle that fits, in device pixels. Only the edge of each block is
// blended, so rows stay even and the picture crisp at any size, as in the
// window frontend. k is at most kMaxPrescale, enough for a 4K screen.
//
// Clock: refresh n begins n / 70.086 s of running time after the run began
// (performance.now). The clock stops while the tab is hidden, and, when the
// system asks for reduced motion, once the program starts animating, until
// "Play"; it goes on from where it stopped rather than racing to catch up.
// The program sleeps until the refresh it waits for or until the page wakes
// it (a key, the clock stopped or started, the run ended): a stopped clock
// or a wait for a key costs no timer at all.
//
// Keys: the program hands the page the names of the keys it takes
// (KeyboardEvent.key values); those are the program's, with these
// exceptions, which are the page's: Tab and Shift+Tab move the focus,
// Escape leaves full screen when in it, Alt+Enter toggles full screen,
// Pause stops the clock and starts it again (keys for the program are lost
// meanwhile), and Space or Enter on a focused button presses it. A click or
// tap on the picture, or "Next", types Space.
//
// Text: standard output and error, UTF-8 from the emulated console, go to a
// small text screen of 80 columns (line feed, carriage return, backspace,
// tab and bell as a console does them) shown as text, never as markup. The
// text standing on the graphics screen (the captions) is mirrored into a
// live region for screen readers.
'use strict';
(() => {
    const kRefreshHz = 25175000 / (800 * 449);
    const kColumns = 80;
    const kMaxPrescale = 12;
    // The program's options the address asks for: ?stats prints how the run
    // went at its end, as --stats does on the command line.
    const kArguments = new URLSearchParams(location.search).has('stats') ? ['--stats'] : [];
    const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

    const screen = document.getElementById('screen');
    // #screen is read back (by tests) and written a rectangle at a time:
    // kept in memory, not on a graphics card.
    const screenContext = screen.getContext('2d', {willReadFrequently: true});
    const view = document.getElementById('view');
    const viewContext = view.getContext('2d');
    const stage = document.getElementById('stage');
    const caption = document.getElementById('caption');
    const textPanel = document.getElementById('text');
    const textOut = document.getElementById('text-out');
    const again = document.getElementById('again');
    const bar = document.getElementById('bar');
    const status = document.getElementById('status');
    const playButton = document.getElementById('play');
    const nextButton = document.getElementById('next');
    const fullscreenButton = document.getElementById('fullscreen');

    // What tests and curious users can read: the clock of the current run,
    // pictures shown, the video mode, the exit status once the run ended.
    const api = {
        pictures: 0,
        mode: 3,
        running: false,
        status: null,
        fullscreenRequests: 0,
        // Whether the clock waits for "Play".
        get waitingForPlay() { return run ? run.stops.has('play') : false; },
        get paused() { return run ? run.stops.has('pause') : false; },
        onpicture: null,  // called with (#screen, refresh) after each picture
        get refresh() { return run ? run.refresh() : 0; },
        // A new run; {picture: false} runs without the built-in picture (the
        // program's error path).
        restart(options) { start(options); },
    };
    window.spritedemo = api;

    // A console text screen: rows of cells and a cursor.
    class TextScreen {
        constructor() {
            this.rows = [[]];
            this.row = 0;
            this.column = 0;
        }
        put(ch) {
            switch (ch) {
                case '\n': this.newLine(); return;
                case '\r': this.column = 0; return;
                case '\b': if (this.column > 0) --this.column; return;
                case '\t': this.column = Math.min(kColumns - 1, (Math.floor(this.column / 8) + 1) * 8); return;
                case '\x07': return;
            }
            const cells = this.rows[this.row];
            while (cells.length < this.column) cells.push(' ');
            cells[this.column] = ch;
            if (++this.column === kColumns) this.newLine();
        }
        newLine() {
            this.column = 0;
            if (++this.row === this.rows.length) this.rows.push([]);
        }
        text() { return this.rows.map(cells => cells.join('')).join('\n'); }
    }

    class Run {
        constructor() {
            this.start = performance.now();
            // Why the clock is stopped ('hidden', 'play'), and since when.
            this.stops = new Set();
            this.stoppedSince = null;
            if (document.hidden) this.stop('hidden', true);
            this.keys = [];
            this.takes = new Set();  // the key names the program takes
            this.quit = false;       // the page asked the program to end
            this.over = false;       // replaced by a newer run: its output goes nowhere
            this.screen = new TextScreen();
            this.decoders = [new TextDecoder(), new TextDecoder()];
            this.textPending = false;
            this.image = null;  // the program's RGBA screen, in its memory
            // What tells the program's animation from its still pictures.
            this.picturesInMode = 0;
            this.keysSincePicture = 0;
            this.standing = '';
            this.standingChanged = false;
            this.played = false;
            // The sleeping program's wake-up, and its timer.
            this.wakeUp = null;
            this.timer = null;
        }

        // The clock, for the web frontend.
        clockMs() { return (this.stoppedSince ?? performance.now()) - this.start; }
        refresh() { return Math.floor(this.clockMs() / 1000 * kRefreshHz); }
        stop(why, stopped) {
            const now = performance.now();
            if (stopped) this.stops.add(why);
            else this.stops.delete(why);
            if (this.stops.size > 0 && this.stoppedSince === null) this.stoppedSince = now;
            if (this.stops.size === 0 && this.stoppedSince !== null) {
                this.start += now - this.stoppedSince;
                this.stoppedSince = null;
            }
            this.wake();
        }

        // Resolves after `ms` of running clock, or earlier when the page wakes
        // the program; a stopped clock sets no timer.
        sleep(ms, forInput) {
            return new Promise(resolve => {
                this.wakeUp = resolve;
                if (this.quit || (forInput && this.keys.length > 0)) this.wake();
                else if (this.stoppedSince === null && ms !== Infinity)
                    this.timer = setTimeout(() => this.wake(), Math.max(1, Math.ceil(ms)));
            });
        }
        wake() {
            if (this.timer !== null) clearTimeout(this.timer);
            this.timer = null;
            const wakeUp = this.wakeUp;
            this.wakeUp = null;
            if (wakeUp) wakeUp();
        }

        takeKeys(names) { this.takes = new Set(names); }
        takeKey() { return this.keys.length ? this.keys.shift() : null; }
        quitRequested() { return this.quit; }
        keyWaiting() { return this.keys.length > 0; }
        push(key) {
            this.keys.push(key);
            ++this.keysSincePicture;
            // A key is the program's to take even while the animation waits.
            if (this.stops.has('play')) showPlay(false);
            this.stop('play', false);
        }
        end() {
            this.quit = true;
            this.over = true;
            this.wake();
        }

        mode(mode) {
            if (this.over) return;
            api.mode = mode;
            if (window.spritedemoRecorder) window.spritedemoRecorder.mode(mode);
            const graphics = mode === 0x13;
            stage.hidden = !graphics;
            textPanel.hidden = graphics;
            nextButton.disabled = !graphics;  // text mode ends the run
            this.picturesInMode = 0;
            this.text('');
            if (!graphics) {
                this.screen = new TextScreen();
                this.showText();
            }
        }

        // The rectangle (x, y, width, height) of the program's RGBA screen at
        // `address` in `heap` changed: picture number api.pictures + 1.
        show(heap, address, x, y, width, height, refresh) {
            if (this.over) return;
            if (!this.image) this.image = new ImageData(new Uint8ClampedArray(heap, address, 320 * 200 * 4), 320, 200);
            screenContext.putImageData(this.image, 0, 0, x, y, width, height);
            ++api.pictures;
            // A picture that changes under the same standing text with no
            // key typed since the one before: the program animates.
            const motion = this.picturesInMode > 0 && !this.standingChanged && this.keysSincePicture === 0;
            ++this.picturesInMode;
            this.standingChanged = false;
            this.keysSincePicture = 0;
            if (motion && !this.played && reducedMotion.matches) {
                this.stop('play', true);
                showPlay(true);
            }
            invalidate(x, y, x + width, y + height);
            if (api.onpicture) api.onpicture(screen, refresh);
            if (window.spritedemoRecorder) window.spritedemoRecorder.picture(screen);
        }
        play() {
            this.played = true;
            showPlay(false);
            this.stop('play', false);
        }

        // The text standing on the graphics screen changed.
        text(text) {
            if (this.over || text === this.standing) return;
            this.standing = text;
            this.standingChanged = true;
            caption.textContent = text;
        }

        // A byte of standard output (stream 0) or error (1).
        write(stream, byte) {
            if (this.over) return;
            const text = this.decoders[stream].decode(new Uint8Array([byte & 0xFF]), {stream: true});
            for (const ch of text) this.screen.put(ch);
            if (!this.textPending) {
                this.textPending = true;
                queueMicrotask(() => this.showText());
            }
        }
        showText() {
            this.textPending = false;
            textOut.textContent = this.screen.text();
        }

        exited(status) {
            if (this.over) return;
            api.running = false;
            api.status = status;
            showPlay(false);
            this.wake();
            if (!textPanel.hidden) again.focus();
        }
    }

    let run = null;

    function start(options = {}) {
        if (run) run.end();
        const current = run = new Run();
        api.running = true;
        api.status = null;
        api.pictures = 0;
        showPlay(false);
        const instance = {
            spritedemoPage: current,
            stdin: () => null,
            stdout: byte => current.write(0, byte),
            stderr: byte => current.write(1, byte),
            onExit: status => current.exited(status),
            // main runs once the built-in files are in place.
            noInitialRun: true,
            onRuntimeInitialized: () => {
                if (options.picture === false) instance.FS_unlink('/vaisseau.pcx');
                instance.callMain(kArguments);
            },
            onAbort: what => {
                current.write(1, 0x0A);
                for (const byte of new TextEncoder().encode(`spritedemo stopped: ${what}\n`)) current.write(1, byte);
                current.mode(3);
                current.exited(-1);
            },
        };
        createSpritedemo(instance);
    }

    function showPlay(shown) {
        playButton.hidden = !shown;
        status.textContent = shown ? 'The animation waits: Play starts it (the system asks for reduced motion).' : '';
    }

    // Pause, as the window's: the clock stands, so no refresh begins and the
    // picture stays; Pause again starts it from where it stood.
    function togglePause() {
        if (!run || !api.running) return;
        const paused = !run.stops.has('pause');
        run.stop('pause', paused);
        status.textContent = paused ? 'paused: Pause resumes' : '';
    }

    // Presentation. `dirty` is the part of #screen not yet drawn into #view,
    // in emulated pixels; null when there is none. `prescaled` holds #screen
    // blown up k times; #view is exactly the shown size in device pixels, so
    // the browser shows it as it is, and both are redrawn only where the
    // picture changed.
    let dirty = null;
    let frameRequested = false;
    const prescaled = document.createElement('canvas');
    const prescaledContext = prescaled.getContext('2d');
    let geometry = null;  // {k, width, height}: the prescale and #view's size

    function invalidate(x0, y0, x1, y1) {
        if (x0 >= x1 || y0 >= y1) return;
        dirty = dirty ? {x0: Math.min(dirty.x0, x0), y0: Math.min(dirty.y0, y0), x1: Math.max(dirty.x1, x1),
                         y1: Math.max(dirty.y1, y1)} : {x0, y0, x1, y1};
        if (!frameRequested) {
            frameRequested = true;
            requestAnimationFrame(present);
        }
    }

    // The letterboxed 4:3 rectangle of the stage, in device pixels.
    function shownSize() {
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.floor(stage.clientWidth * ratio));
        const height = Math.max(1, Math.floor(stage.clientHeight * ratio));
        if (width * 3 <= height * 4) return {width, height: Math.max(1, Math.round(width * 3 / 4)), ratio};
        return {width: Math.max(1, Math.round(height * 4 / 3)), height, ratio};
    }

    // Fits #view to the stage; a new size redraws all of it.
    function layout() {
        if (stage.hidden) return;
        const shown = shownSize();
        const k = Math.min(kMaxPrescale, Math.max(1, Math.ceil(shown.width / 320), Math.ceil(shown.height / 200)));
        if (!geometry || geometry.k !== k || geometry.width !== shown.width || geometry.height !== shown.height) {
            geometry = {k, width: shown.width, height: shown.height};
            prescaled.width = 320 * k;
            prescaled.height = 200 * k;
            view.width = shown.width;
            view.height = shown.height;
            invalidate(0, 0, 320, 200);
        }
        view.style.width = `${shown.width / shown.ratio}px`;
        view.style.height = `${shown.height / shown.ratio}px`;
    }

    function present() {
        frameRequested = false;
        if (stage.hidden || !dirty) return;
        if (!geometry) layout();
        const {x0, y0, x1, y1} = dirty;
        dirty = null;
        const {k, width, height} = geometry;
        prescaledContext.imageSmoothingEnabled = false;
        prescaledContext.drawImage(screen, x0, y0, x1 - x0, y1 - y0, x0 * k, y0 * k, (x1 - x0) * k, (y1 - y0) * k);
        // The device pixels the change reaches, one more each side for the
        // smooth filter's reach, drawn from the prescaled pixels under them
        // with a margin, so that they come out as a draw of the whole would.
        const sx = width / prescaled.width, sy = height / prescaled.height;
        const left = Math.max(0, Math.floor(x0 * k * sx) - 1), top = Math.max(0, Math.floor(y0 * k * sy) - 1);
        const right = Math.min(width, Math.ceil(x1 * k * sx) + 1), bottom = Math.min(height, Math.ceil(y1 * k * sy) + 1);
        const u0 = Math.max(0, Math.floor(left / sx) - 2), v0 = Math.max(0, Math.floor(top / sy) - 2);
        const u1 = Math.min(prescaled.width, Math.ceil(right / sx) + 2);
        const v1 = Math.min(prescaled.height, Math.ceil(bottom / sy) + 2);
        viewContext.save();
        viewContext.beginPath();
        viewContext.rect(left, top, right - left, bottom - top);
        viewContext.clip();
        viewContext.imageSmoothingEnabled = true;
        viewContext.imageSmoothingQuality = 'low';
        viewContext.drawImage(prescaled, u0, v0, u1 - u0, v1 - v0, u0 * sx, v0 * sy, (u1 - u0) * sx, (v1 - v0) * sy);
        viewContext.restore();
    }

    function toggleFullscreen() {
        if (document.fullscreenElement) {
            document.exitFullscreen().catch(() => {});
            return;
        }
        ++api.fullscreenRequests;
        const request = document.documentElement.requestFullscreen;
        if (request) request.call(document.documentElement).catch(() => {});
    }

    // A key for the program, when it runs and takes it; none while paused.
    function type(key) {
        if (!run || !api.running || !run.takes.has(key)) return false;
        if (run.stops.has('pause')) return true;
        run.push(key);
        return true;
    }

    document.addEventListener('keydown', event => {
        if (event.altKey && event.key === 'Enter') {
            event.preventDefault();
            toggleFullscreen();
            return;
        }
        if (event.key === 'Escape' && document.fullscreenElement) {
            event.preventDefault();
            document.exitFullscreen().catch(() => {});
            return;
        }
        if (event.key === 'Pause') {
            event.preventDefault();
            togglePause();
            return;
        }
        if (event.ctrlKey || event.metaKey || event.altKey) return;
        if ((event.key === ' ' || event.key === 'Enter') && event.target instanceof HTMLButtonElement) return;
        if (type(event.key)) event.preventDefault();
    });
    document.addEventListener('visibilitychange', () => { if (run) run.stop('hidden', document.hidden); });
    window.addEventListener('resize', layout);
    document.addEventListener('fullscreenchange', () => {
        fullscreenButton.textContent = document.fullscreenElement ? 'Exit full screen' : 'Full screen';
        layout();
    });
    new ResizeObserver(layout).observe(stage);

    // A button pressed with the pointer gives the focus back, so that the
    // next key is the program's again; one pressed from the keyboard keeps it.
    function button(element, action) {
        element.addEventListener('click', event => {
            action();
            if (event.detail > 0) element.blur();
        });
    }
    button(fullscreenButton, toggleFullscreen);
    button(nextButton, () => type(' '));
    button(playButton, () => { if (run) run.play(); });
    again.addEventListener('click', () => start());
    stage.addEventListener('click', () => type(' '));

    bar.hidden = false;
    fullscreenButton.hidden = !document.fullscreenEnabled;
    start();
})();
