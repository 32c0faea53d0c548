// Keeps the page's files for use offline, once the page has been opened
// from a server: answers from the cache first, and fills it at install.
// The page sends nothing anywhere, so only its own files pass through here.
'use strict';
const CACHE = 'tarvo-bmp-web-3';
const FILES = ['./', 'index.html', 'tarvo.css', 'tarvo.js', 'tarvo-worker.js',
    'tarvo-codec.wasm', 'tarvo-codec-inline.js',
    'vendor/fflate.min.js', 'manifest.webmanifest', 'tarvo-bmp-128.png', 'tarvo-bmp-256.png',
    'logo.bmp'];

self.addEventListener('install', (e) => {
    e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
    e.waitUntil(caches.keys()
        .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
    if (e.request.method !== 'GET' || new URL(e.request.url).origin !== self.location.origin)
        return;
    e.respondWith(caches.match(e.request, { ignoreSearch: true })
        .then((hit) => hit || fetch(e.request)));
});
