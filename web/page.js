// The page around the demo: one run of the program at a time (a fresh
// WebAssembly instance each), its clock, its keys, its screen and its text.
//
// Screen: the program's pictures land as they are in #screen (320 x 200
// RGBA, read back by the tests). What the user sees is #view: #screen blown
// up by the smallest whole number k that reaches the shown size, with nearest
// sampling (every emulated pixel a k x k block), then scaled down by the
// browser's smooth filter to the largest 4:3 rectangle that fits, in device
// pixels. Only the edge of each block is blended, so rows stay even and the
// picture crisp at any size, as in the window frontend.
//
// Clock: refresh n begins n / 70.086 s of visible time after the run began
// (performance.now); a hidden tab stops it, and showing the tab again goes on
// from where it stopped rather than racing to catch up.
//
// Text: standard output and error, UTF-8 from the emulated console, go to a
// small text screen of 80 columns (line feed, carriage return, backspace,
// tab and bell as a console does them) shown as text, never as markup.
'use strict';
(() => {
    const kRefreshHz = 25175000 / (800 * 449);
    const kColumns = 80;
    const kMaxPrescale = 16;
    // The program's options the address asks for: ?stats prints how the run
    // went at its end, as --stats does on the command line.
    const kArguments = new URLSearchParams(location.search).has('stats') ? ['--stats'] : [];

    const screen = document.getElementById('screen');
    const screenContext = screen.getContext('2d');
    const picture = screenContext.createImageData(320, 200);
    const view = document.getElementById('view');
    const viewContext = view.getContext('2d');
    const stage = document.getElementById('stage');
    const textPanel = document.getElementById('text');
    const textOut = document.getElementById('text-out');
    const again = document.getElementById('again');
    const fullscreenButton = document.getElementById('fullscreen');

    // The keys the program takes besides printable ASCII (the web
    // frontend's table).
    const kNamedKeys = new Set([
        'Enter', 'Escape', 'Backspace', 'Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End',
        'PageUp', 'PageDown', 'Insert', 'Delete', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10',
        'F11', 'F12',
    ]);

    // What tests and curious users can read: the clock of the current run,
    // pictures shown, the video mode, the exit status once the run ended.
    const api = {
        pictures: 0,
        mode: 3,
        running: false,
        status: null,
        fullscreenRequests: 0,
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
            this.hiddenSince = document.hidden ? this.start : null;
            this.keys = [];
            this.quit = false;  // the page asked the program to end
            this.over = false;  // replaced by a newer run: its output goes nowhere
            this.screen = new TextScreen();
            this.decoders = [new TextDecoder(), new TextDecoder()];
            this.textPending = false;
        }

        // The clock, for the web frontend.
        clockMs() { return (this.hiddenSince ?? performance.now()) - this.start; }
        refresh() { return Math.floor(this.clockMs() / 1000 * kRefreshHz); }
        visibility(hidden) {
            const now = performance.now();
            if (hidden && this.hiddenSince === null) this.hiddenSince = now;
            if (!hidden && this.hiddenSince !== null) {
                this.start += now - this.hiddenSince;
                this.hiddenSince = null;
            }
        }
        takeKey() { return this.keys.length ? this.keys.shift() : null; }
        quitRequested() { return this.quit; }
        keyWaiting() { return this.keys.length > 0; }
        push(key) { this.keys.push(key); }
        end() {
            this.quit = true;
            this.over = true;
        }

        mode(mode) {
            if (this.over) return;
            api.mode = mode;
            const graphics = mode === 0x13;
            stage.hidden = !graphics;
            textPanel.hidden = graphics;
            if (!graphics) {
                this.screen = new TextScreen();
                this.showText();
            }
        }

        show(rgba, refresh) {
            if (this.over) return;
            picture.data.set(rgba);
            screenContext.putImageData(picture, 0, 0);
            ++api.pictures;
            present();
            if (api.onpicture) api.onpicture(screen, refresh);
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

    // The letterboxed 4:3 rectangle of the stage, in device pixels.
    function shownSize() {
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.floor(stage.clientWidth * ratio));
        const height = Math.max(1, Math.floor(stage.clientHeight * ratio));
        if (width * 3 <= height * 4) return {width, height: Math.max(1, Math.round(width * 3 / 4)), ratio};
        return {width: Math.max(1, Math.round(height * 4 / 3)), height, ratio};
    }

    function present() {
        if (stage.hidden) return;
        const shown = shownSize();
        const k = Math.min(kMaxPrescale, Math.max(1, Math.ceil(shown.width / 320), Math.ceil(shown.height / 200)));
        if (view.width !== 320 * k || view.height !== 200 * k) {
            view.width = 320 * k;
            view.height = 200 * k;
        }
        viewContext.imageSmoothingEnabled = false;
        viewContext.drawImage(screen, 0, 0, view.width, view.height);
        view.style.width = `${shown.width / shown.ratio}px`;
        view.style.height = `${shown.height / shown.ratio}px`;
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

    document.addEventListener('keydown', event => {
        if (event.altKey && event.key === 'Enter') {
            event.preventDefault();
            toggleFullscreen();
            return;
        }
        if (!run || !api.running || event.ctrlKey || event.metaKey || event.altKey) return;
        const printable = event.key.length === 1 && event.key >= ' ' && event.key <= '~';
        if (!printable && !kNamedKeys.has(event.key)) return;
        event.preventDefault();
        run.push(event.key);
    });
    document.addEventListener('visibilitychange', () => { if (run) run.visibility(document.hidden); });
    window.addEventListener('resize', present);
    document.addEventListener('fullscreenchange', present);
    fullscreenButton.addEventListener('click', toggleFullscreen);
    again.addEventListener('click', () => start());
    start();
})();
