// The page's record button: what the emulated monitor shows, from the
// picture on screen when it is pressed until it is pressed again (or the
// demo returns to text mode), saved as a download named spritedemo-NNNN
// with the next number of this page.
//
// The page hands over each picture (picture) and each mode change (mode);
// nothing else of the page is known here. Pictures are drawn into a
// recording canvas at 1280 x 960, the monitor's 4:3 by whole repeats: columns
// four times, rows 4, 4, 6, 4, 6 times, so that the video's 2 x 2 colour
// blocks never mix two screen pixels. The browser's own MediaRecorder
// encodes it (WebM with VP9 where it can, else what it has), each picture a
// frame at the moment the page showed it.
'use strict';
(() => {
    const kWidth = 1280, kHeight = 960;
    const button = document.getElementById('record');
    const status = document.getElementById('record-status');
    const canvas = document.createElement('canvas');
    canvas.width = kWidth;
    canvas.height = kHeight;
    const context = canvas.getContext('2d');
    context.imageSmoothingEnabled = false;
    // The first output row of screen row r: 2 x (12 r / 5), rows repeating 4, 4, 6, 4, 6.
    const firstRow = r => 2 * Math.floor(r * 12 / 5);

    let recorder = null;  // while recording
    let track = null;
    let number = 0;
    let lastScreen = null;

    function type() {
        const types = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm', 'video/mp4'];
        return types.find(t => window.MediaRecorder && MediaRecorder.isTypeSupported(t)) || '';
    }

    function draw(screen) {
        for (let r = 0; r < 200; ++r)
            context.drawImage(screen, 0, r, 320, 1, 0, firstRow(r), kWidth, firstRow(r + 1) - firstRow(r));
        if (track && track.requestFrame) track.requestFrame();
    }

    function label() {
        button.textContent = recorder ? 'Stop recording' : 'Record';
        button.setAttribute('aria-pressed', recorder ? 'true' : 'false');
    }

    function start() {
        const stream = canvas.captureStream();
        track = stream.getVideoTracks()[0];
        const mimeType = type();
        recorder = new MediaRecorder(stream, mimeType ? {mimeType, videoBitsPerSecond: 25000000} : {});
        const saved = recorder.mimeType || mimeType || 'video/webm';
        const name = `spritedemo-${String(++number).padStart(4, '0')}.${saved.includes('mp4') ? 'mp4' : 'webm'}`;
        const parts = [];
        recorder.ondataavailable = event => { if (event.data.size > 0) parts.push(event.data); };
        recorder.onstop = () => {
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob(parts, {type: saved}));
            link.download = name;
            document.body.appendChild(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 60000);
            status.textContent = `Saved as ${name} in your downloads.`;
        };
        recorder.start(1000);
        if (lastScreen) draw(lastScreen);
        status.textContent = `Recording to ${name}…`;
        label();
    }

    function stop() {
        const stopping = recorder;
        recorder = null;
        track = null;
        stopping.stop();
        label();
    }

    button.addEventListener('click', () => (recorder ? stop() : start()));
    label();
    // Shown only where the browser can record (and never without script).
    button.hidden = !(window.MediaRecorder && canvas.captureStream);

    window.spritedemoRecorder = {
        // A new picture on #screen.
        picture(screen) {
            lastScreen = screen;
            if (recorder) draw(screen);
        },
        // The adapter entered `mode`: back in text mode the recording is saved.
        mode(mode) {
            if (mode !== 0x13) lastScreen = null;
            if (mode !== 0x13 && recorder) stop();
        },
        get recording() { return recorder !== null; },
    };
})();
