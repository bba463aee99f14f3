// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The render server's page in a real browser: Debian's Chromium driven by puppeteer-core. Two
// servers, each started by this test and stopped by its PID:
// - the built-in scene without a password: the first frame, the same pixels as vncsnapshot
//   takes over RFB, a drag, "reset view", a window resize that the framebuffer follows, and
//   the name of the part under a resting pointer, equal to what korvane-demo --pick prints;
// - a model made here, whose only part is named like markup, behind a password: a wrong
//   password is refused, the right one shows the scene, and the name shows as text;
// - a certificate made here with openssl: the page comes over https and RFB over wss on the
//   same port (the browser trusts that one key only, by its hash).
// The page's Content-Security-Policy holds throughout: no violation, and a connection to
// another origin is blocked.
//
// node tst_web_browser.mjs --server PATH --demo PATH --chromium PATH --work DIR [--screenshot FILE]
//                    [--dev-page DIR]
// --dev-page serves DIR from a loopback server of this script, which unwraps the page's
// WebSocket and hands the RFB stream to the server's port, for a server that does not serve
// its page itself.

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import process from 'node:process';
import puppeteer from 'puppeteer-core';
import { WebSocketServer } from 'ws';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) {
    options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const needed of ['server', 'demo', 'chromium', 'work']) {
    if (!options[needed]) {
        console.error(`tst_web_browser.mjs: --${needed} is needed`);
        process.exit(2);
    }
}
fs.mkdirSync(options.work, { recursive: true });

const hostileName = '<img src=x onerror=alert(1)>';
const children = new Set();
let failures = 0;
let passes = 0;

// The whole run is bounded: a hang fails it and takes every process down.
const watchdog = setTimeout(() => {
    console.error('FAIL: the test did not end within 280 s');
    for (const child of children) {
        child.kill('SIGKILL');
    }
    process.exit(1);
}, 280000);

function check(condition, what) {
    if (condition) {
        passes++;
        console.log(`PASS: ${what}`);
    } else {
        failures++;
        console.log(`FAIL: ${what}`);
    }
    return condition;
}

// Polls @p probe until it gives something truthy, at most @p timeoutMs.
async function waitFor(probe, what, timeoutMs = 30000, intervalMs = 100) {
    const start = Date.now();
    let last;
    while (Date.now() - start < timeoutMs) {
        last = await probe();
        if (last) {
            return last;
        }
        await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

function run(program, args, { env = {}, timeoutMs = 60000 } = {}) {
    return new Promise((resolve) => {
        const child = spawn(program, args, { env: { ...process.env, ...env },
                                             stdio: ['ignore', 'pipe', 'pipe'] });
        children.add(child);
        let out = '', err = '';
        child.stdout.on('data', (d) => { out += d; });
        child.stderr.on('data', (d) => { err += d; });
        const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
        child.on('close', (code) => {
            clearTimeout(timer);
            children.delete(child);
            resolve({ code, out, err });
        });
    });
}

// The server, ready once it printed "listening on"; the page's URL from its "open URL in a
// browser" line when it has one.
function startServer(args) {
    return new Promise((resolve, reject) => {
        const child = spawn(options.server, ['--listen', '127.0.0.1:0', ...args],
                            { stdio: ['ignore', 'pipe', 'pipe'] });
        children.add(child);
        let buffer = '';
        const server = { child, address: null, url: null, stderr: '' };
        const timer = setTimeout(() => reject(new Error('the server did not start')), 120000);
        child.stderr.on('data', (d) => { server.stderr += d; });
        child.stdout.on('data', (d) => {
            buffer += d;
            let end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const line = buffer.slice(0, end);
                buffer = buffer.slice(end + 1);
                const listening = /^listening on (.*)$/.exec(line);
                const open = /^open (\S+) in a browser$/.exec(line);
                if (listening) {
                    server.address = listening[1];
                    server.port = Number(/:(\d+)$/.exec(server.address)[1]);
                    // With a page of its own the URL line follows at once; without, this is all.
                    if (options['dev-page']) {
                        clearTimeout(timer);
                        resolve(server);
                    }
                }
                if (open) {
                    server.url = open[1];
                    clearTimeout(timer);
                    resolve(server);
                }
            }
        });
        child.on('close', (code) => {
            children.delete(child);
            clearTimeout(timer);
            reject(new Error(`the server ended (${code}): ${server.stderr}`));
        });
    });
}

async function stopServer(server) {
    const ended = new Promise((resolve) => {
        if (server.child.exitCode !== null) {
            resolve(server.child.exitCode);
        }
        server.child.on('exit', (code) => resolve(code));
    });
    server.child.kill('SIGTERM');
    const timer = setTimeout(() => server.child.kill('SIGKILL'), 30000);
    const code = await ended;
    clearTimeout(timer);
    if (code !== 0) {
        console.log(`the server's standard error:\n${server.stderr}`);
    }
    return code;
}

// For --dev-page: the page's files from a loopback server of ours, with the server's own
// policy, and WebSocket upgrades passed on to the RFB port as they are.
function startDevPage(directory, rfbPort) {
    const policy = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
        + "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
        + "frame-ancestors 'none'";
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                    '.css': 'text/css; charset=utf-8' };
    const server = http.createServer((request, response) => {
        const name = new URL(request.url, 'http://x').pathname.replace(/^\/$/, '/index.html');
        const file = path.join(directory, path.normalize(name));
        const type = types[path.extname(file)];
        if (!file.startsWith(directory + path.sep) || !type || !fs.existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': policy,
                                  'X-Content-Type-Options': 'nosniff' });
        response.end(fs.readFileSync(file));
    });
    // The WebSocket is unwrapped here, as the server's own web side does, so that the server
    // sees plain RFB.
    const sockets = new WebSocketServer({ noServer: true });
    server.on('upgrade', (request, socket, head) => {
        sockets.handleUpgrade(request, socket, head, (ws) => {
            const upstream = net.connect(rfbPort, '127.0.0.1');
            ws.on('message', (data) => upstream.write(data));
            ws.on('close', () => upstream.end());
            upstream.on('data', (data) => ws.send(data));
            upstream.on('close', () => ws.close());
            upstream.on('error', () => ws.terminate());
        });
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => resolve({
            server, url: `http://127.0.0.1:${server.address().port}/` }));
    });
}

// A glTF file of one unit cube in a node named @p name.
function writeCubeModel(file, name) {
    const positions = new Float32Array(24);
    for (let corner = 0; corner < 8; corner++) {
        positions.set([corner & 1, (corner >> 1) & 1, (corner >> 2) & 1], corner * 3);
    }
    const faces = new Uint16Array([0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                   2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]);
    const data = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(faces.buffer)]);
    const document = {
        asset: { version: '2.0' },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ name, mesh: 0 }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1, material: 0 }] }],
        materials: [{ pbrMetallicRoughness: { baseColorFactor: [0.8, 0.5, 0.2, 1] } }],
        buffers: [{ uri: 'data:application/octet-stream;base64,' + data.toString('base64'),
                    byteLength: data.length }],
        bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 96 },
                      { buffer: 0, byteOffset: 96, byteLength: 72 }],
        accessors: [{ bufferView: 0, componentType: 5126, count: 8, type: 'VEC3',
                      min: [0, 0, 0], max: [1, 1, 1] },
                    { bufferView: 1, componentType: 5123, count: 36, type: 'SCALAR' }],
    };
    fs.writeFileSync(file, JSON.stringify(document));
}

// In the page: a digest of the view's canvas, its size, and the view's.
async function viewState(page) {
    return page.evaluate(() => {
        const canvas = document.querySelector('#view canvas');
        const view = document.getElementById('view');
        if (!canvas || canvas.width === 0) {
            return null;
        }
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let digest = 0, lit = 0;
        for (let i = 0; i < pixels.length; i += 4) {
            digest = (digest * 31 + pixels[i] * 7 + pixels[i + 1] * 3 + pixels[i + 2]) >>> 0;
            if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 0) {
                lit++;
            }
        }
        return { digest, lit, width: canvas.width, height: canvas.height,
                 viewWidth: view.clientWidth, viewHeight: view.clientHeight };
    });
}

// Waits until the picture has stayed the same over three looks: the scene renders a
// multisampled frame once it is still.
async function waitForStill(page, what) {
    let previous = null, same = 0;
    return waitFor(async () => {
        const state = await viewState(page);
        same = state && previous && state.digest === previous.digest && state.lit > 0 ? same + 1 : 0;
        previous = state;
        return same >= 3 ? state : null;
    }, what, 60000, 250);
}

// Compares the view's canvas with a JPEG (from vncsnapshot), inside the page: the share of
// pixels whose largest channel difference passes 48, and the mean difference.
async function compareWithJpeg(page, jpeg) {
    return page.evaluate(async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const canvas = document.querySelector('#view canvas');
        if (bitmap.width !== canvas.width || bitmap.height !== canvas.height) {
            return { sizes: `${bitmap.width}x${bitmap.height} vs ${canvas.width}x${canvas.height}` };
        }
        const other = new OffscreenCanvas(bitmap.width, bitmap.height);
        other.getContext('2d').drawImage(bitmap, 0, 0);
        const a = other.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
        const b = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let sum = 0, far = 0;
        for (let i = 0; i < a.length; i += 4) {
            let largest = 0;
            for (let c = 0; c < 3; c++) {
                const d = Math.abs(a[i + c] - b[i + c]);
                sum += d;
                largest = Math.max(largest, d);
            }
            if (largest > 48) {
                far++;
            }
        }
        const pixels = a.length / 4;
        return { sizes: 'same', mean: sum / (pixels * 3), farShare: far / pixels };
    }, jpeg.toString('base64'));
}

async function canvasBox(page) {
    return page.evaluate(() => {
        const box = document.querySelector('#view canvas').getBoundingClientRect();
        return { left: box.left, top: box.top, width: box.width, height: box.height };
    });
}

// Rests the pointer on framebuffer pixel (x, y) and gives the tooltip's text, or null.
async function restOn(page, x, y) {
    const box = await canvasBox(page);
    // A move elsewhere first, so that the rest starts with this move.
    await page.mouse.move(box.left + x + 5, box.top + y + 5);
    await page.mouse.move(box.left + x, box.top + y);
    return waitFor(() => page.evaluate(() => {
        const tip = document.getElementById('tooltip');
        return tip.hidden ? null : { text: tip.textContent, children: tip.children.length };
    }), 'the tooltip', 15000);
}

async function openPage(browser, url) {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 560, deviceScaleFactor: 1 });
    const dialogs = [];
    page.on('dialog', async (dialog) => {
        dialogs.push(dialog.message());
        await dialog.dismiss();
    });
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await page.evaluateOnNewDocument(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
            window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
        });
    });
    await page.goto(url, { waitUntil: 'load' });
    return { page, dialogs };
}

async function pageUrl(server) {
    if (!options['dev-page']) {
        return { url: server.url, close: () => {} };
    }
    const dev = await startDevPage(path.resolve(options['dev-page']), server.port);
    return { url: dev.url, close: () => dev.server.close() };
}

async function builtInScene(browser) {
    const server = await startServer(['--size', '640x400']);
    const where = await pageUrl(server);
    try {
        check(/^http:\/\/127\.0\.0\.1:\d+\/$/.test(where.url), `the page's URL ${where.url}`);
        const { page, dialogs } = await openPage(browser, where.url);
        await waitFor(() => page.$eval('#status', (e) => e.dataset.state === 'connected'),
                      'the connection');
        check(true, 'the page connects without a password prompt');

        // The view fills the window: the framebuffer follows the view's size.
        const first = await waitFor(async () => {
            const s = await viewState(page);
            return s && s.lit > 0 && s.width === s.viewWidth && s.height === s.viewHeight ? s : null;
        }, 'a first frame at the size of the view');
        check(first.width === 800, `the framebuffer is as wide as the window (${first.width})`);
        const still = await waitForStill(page, 'a still picture');

        // The same pixels as an RFB client sees, raw.
        const snapshot = path.join(options.work, 'snapshot.jpg');
        const shot = await run('vncsnapshot', ['-quiet', '-allowblank', '-nocursor', '-encodings',
                                               'raw', '-quality', '100',
                                               `127.0.0.1::${server.port}`, snapshot]);
        if (check(shot.code === 0 && fs.existsSync(snapshot), 'vncsnapshot takes the framebuffer')) {
            const diff = await compareWithJpeg(page, fs.readFileSync(snapshot));
            check(diff.sizes === 'same' && diff.mean < 2 && diff.farShare < 0.002,
                  `the canvas equals vncsnapshot's picture but for JPEG (${JSON.stringify(diff)})`);
        }

        // A drag turns the view; "reset view" brings the home view back.
        const box = await canvasBox(page);
        await page.mouse.move(box.left + 400, box.top + 250);
        await page.mouse.down();
        await page.mouse.move(box.left + 520, box.top + 290, { steps: 12 });
        await page.mouse.up();
        const turned = await waitForStill(page, 'the view after the drag');
        check(turned.digest !== still.digest, 'a drag changes the view');
        await page.click('#reset');
        const home = await waitFor(async () => {
            const s = await waitForStill(page, 'the view after reset');
            return s.digest !== turned.digest ? s : null;
        }, 'the home view', 30000);
        check(home.digest === still.digest, 'reset view shows the home view again');

        // A smaller window: the framebuffer follows.
        await page.setViewport({ width: 700, height: 480, deviceScaleFactor: 1 });
        const resized = await waitFor(async () => {
            const s = await viewState(page);
            return s && s.width === 700 && s.height === s.viewHeight && s.lit > 0 ? s : null;
        }, 'the framebuffer at the new size');
        check(resized.height < first.height, `the framebuffer follows the window (${resized.width}x${resized.height})`);
        await waitForStill(page, 'a still picture at the new size');

        // The part under a resting pointer, as korvane-demo --pick names it: the first of a few
        // points of the home view that has a part.
        let x = 0, y = 0, pick = null;
        for (const [fx, fy] of [[0.53, 0.72], [0.43, 0.56], [0.4, 0.16], [0.5, 0.5]]) {
            x = Math.floor(resized.width * fx);
            y = Math.floor(resized.height * fy);
            pick = await run(options.demo, ['--connect', `vnc://127.0.0.1:${server.port}`, '--pick',
                                            `${x},${y}`, '--size', `${resized.width}x${resized.height}`,
                                            '--bare'], { env: { QT_QPA_PLATFORM: 'offscreen' } });
            if (pick.code !== 0 || pick.out.trim() !== '') {
                break;
            }
        }
        check(pick.code === 0 && pick.out.trim() !== '',
              `korvane-demo --pick ${x},${y} names a part (${pick.out.trim()})`);
        const tip = await restOn(page, x, y);
        check(tip.text === pick.out.trim(), `the tooltip names the part under the pointer (${tip.text})`);
        if (options.screenshot) {
            await page.screenshot({ path: options.screenshot });
        }
        // The tooltip goes with the pointer.
        await page.mouse.move(box.left + 10, box.top + 10);
        check(await page.$eval('#tooltip', (e) => e.hidden), 'a move hides the tooltip');

        // The policy: nothing of ours broke it, and it blocks a connection elsewhere.
        check((await page.evaluate(() => window.__violations)).length === 0,
              `no policy violation (${await page.evaluate(() => window.__violations.join(', '))})`);
        await page.evaluate(() => { try { new WebSocket('ws://127.0.0.2:9/'); } catch (e) { /* blocked */ } });
        await waitFor(() => page.evaluate(() => window.__violations.length > 0), 'a violation')
            .catch(() => false);
        check((await page.evaluate(() => window.__violations.join(' '))).includes('connect-src'),
              'a WebSocket to another origin is blocked');
        check(dialogs.length === 0, 'no dialog opened');
        await page.close();
    } finally {
        where.close();
        check(await stopServer(server) === 0, 'the server ends with status 0');
    }
}

async function passwordAndHostileName(browser) {
    const model = path.join(options.work, 'hostile.gltf');
    writeCubeModel(model, hostileName);
    const passwordFile = path.join(options.work, 'password');
    fs.writeFileSync(passwordFile, 'pass1234\n', { mode: 0o600 });
    const server = await startServer(['--model', model, '--password-file', passwordFile,
                                      '--size', '640x400']);
    const where = await pageUrl(server);
    try {
        const { page, dialogs } = await openPage(browser, where.url);
        const typePassword = async (password) => {
            await waitFor(() => page.$eval('#login', (e) => !e.hidden), 'the password prompt');
            await page.type('#password', password);
            await page.click('#login button[type=submit]');
        };
        await typePassword('wrong123');
        await waitFor(() => page.$eval('#status', (e) => e.dataset.state === 'failed'),
                      'the refusal');
        const said = await page.$eval('#status', (e) => e.textContent);
        check(said.startsWith('Authentication failed'), `a wrong password is refused (${said})`);
        check(await page.$eval('#password', (e) => e.value === ''), 'the page keeps no password');

        await page.click('#reconnect');
        await typePassword('pass1234');
        await waitFor(() => page.$eval('#status', (e) => e.dataset.state === 'connected'),
                      'the connection with the right password');
        const shown = await waitForStill(page, 'the model');
        check(shown.lit > 0, 'the right password shows the scene');

        const tip = await restOn(page, Math.floor(shown.width / 2), Math.floor(shown.height / 2));
        check(tip.text === hostileName && tip.children === 0,
              `a name like markup shows as text (${tip.text}, ${tip.children} elements)`);
        check(await page.evaluate(() => document.querySelectorAll('img').length) === 0,
              'no element was made from the name');
        check(dialogs.length === 0, 'nothing ran from the name');
        await page.close();
    } finally {
        where.close();
        check(await stopServer(server) === 0, 'the password server ends with status 0');
    }
}

async function overTls(browser, certificate) {
    const server = await startServer(['--size', '640x400', '--tls-cert', certificate.cert,
                                      '--tls-key', certificate.key]);
    try {
        check(/^https:\/\/127\.0\.0\.1:\d+\/$/.test(server.url), `the page's URL ${server.url}`);
        const { page, dialogs } = await openPage(browser, server.url);
        await waitFor(() => page.$eval('#status', (e) => e.dataset.state === 'connected'),
                      'the connection over wss');
        check(await page.evaluate(() => location.protocol) === 'https:', 'the page came over https');
        const shown = await waitForStill(page, 'the scene over TLS');
        check(shown.lit > 0, 'the scene shows through wss');
        check(dialogs.length === 0, 'no dialog opened over TLS');
        await page.close();
    } finally {
        check(await stopServer(server) === 0, 'the TLS server ends with status 0');
    }
}

// A self-signed certificate for 127.0.0.1, and the hash of its key that Chromium is told to
// trust (nothing else: other certificate errors stay errors).
const certificate = { cert: path.join(options.work, 'cert.pem'), key: path.join(options.work, 'key.pem') };
const made = await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt',
                                   'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
                                   '-subj', '/CN=korvane browser test', '-addext',
                                   'subjectAltName=IP:127.0.0.1', '-keyout', certificate.key,
                                   '-out', certificate.cert]);
fs.chmodSync(certificate.key, 0o600);
check(made.code === 0, 'openssl makes a certificate');
const spki = crypto.createHash('sha256')
    .update(new crypto.X509Certificate(fs.readFileSync(certificate.cert)).publicKey
                .export({ type: 'spki', format: 'der' }))
    .digest('base64');

const browser = await puppeteer.launch({
    executablePath: options.chromium,
    headless: 'shell',
    // Root (as CI runs) cannot have Chromium's sandbox.
    args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
           '--disable-gpu', '--no-first-run', '--disable-extensions', '--mute-audio',
           `--ignore-certificate-errors-spki-list=${spki}`],
    userDataDir: fs.mkdtempSync(path.join(options.work, 'profile-')),
    protocolTimeout: 60000,
});
children.add(browser.process());
try {
    await builtInScene(browser);
    await passwordAndHostileName(browser);
    if (!options['dev-page']) {
        await overTls(browser, certificate);
    }
} catch (error) {
    check(false, `the test ran to its end: ${error.stack}`);
} finally {
    await browser.close();
    for (const child of children) {
        child.kill('SIGKILL');
    }
    clearTimeout(watchdog);
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 && passes > 0 ? 0 : 1);
