// The program's one call into the page that sleeps, written as an Emscripten
// library function so that it can name the runtime's functions it needs.
// It sleeps until `ms` of the page's clock have passed (Infinity: no
// deadline) or the page wakes the program earlier: on a key when
// `forInput`, and whenever the clock stops or starts or the run ends. As
// emscripten_sleep does, it keeps the runtime alive meanwhile and resumes
// the program as a callback of its own, which also ends the run properly
// once main returns.
mergeInto(LibraryManager.library, {
    web_sleep__deps: ['$runtimeKeepalivePush', '$runtimeKeepalivePop', '$callUserCallback'],
    web_sleep: function(ms, forInput) {
        Asyncify.handleSleep(wakeUp => {
            runtimeKeepalivePush();
            Module.spritedemoPage.sleep(ms, forInput !== 0).then(() => {
                runtimeKeepalivePop();
                callUserCallback(wakeUp);
            });
        });
    },
});
