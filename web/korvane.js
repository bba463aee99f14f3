// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The render server's viewer page: noVNC's RFB core in a page of ours, with the part names
// under the pointer from the server's private part query (docs/remote-protocol.md).

import RFB from './novnc/core/rfb.js';
import { encodings } from './novnc/core/encodings.js';
import KeyTable from './novnc/core/input/keysym.js';

// The private extension: its pseudo-encoding and its message type, both directions.
const partQueryEncoding = 0x4B4F5201;
const partQueryType = 0xE4;
const subtypeHello = 1;
const subtypeQuery = 2;
const subtypeReply = 3;
const maxNames = 256;
const maxNameBytes = 1024;
const maxReplyBodyBytes = 65536;

// As the widget: names show once the pointer has rested this long.
const restMs = 500;
// A reply that takes longer is dropped (a newer rest asks again).
const replyTimeoutMs = 2000;

/**
 * noVNC's RFB client with the part query added, through its own methods and without a change
 * to noVNC's files: the pseudo-encoding joins the SetEncodings that noVNC sends (with ZRLE
 * moved ahead of the lossy encodings, so that the view shows the server's pixels exactly),
 * and the extension's server messages are read before noVNC's own message switch sees them.
 */
class KorvaneRFB extends RFB {
    _sendEncodings() {
        const original = RFB.messages.clientEncodings;
        RFB.messages.clientEncodings = (sock, list) => {
            const ordered = list.filter(e => e !== encodings.encodingZRLE);
            if (list.includes(encodings.encodingZRLE)) {
                const afterCopyRect = ordered[0] === encodings.encodingCopyRect ? 1 : 0;
                ordered.splice(afterCopyRect, 0, encodings.encodingZRLE);
            }
            ordered.push(partQueryEncoding);
            original(sock, ordered);
        };
        try {
            super._sendEncodings();
        } finally {
            RFB.messages.clientEncodings = original;
        }
    }

    _normalMsg() {
        // Between messages only: inside a framebuffer update the next byte is a rectangle's.
        if (this._FBU.rects === 0 && this._sock.rQpeek8() === partQueryType) {
            return this._partMessage();
        }
        return super._normalMsg();
    }

    _fail(details) {
        this.failure = details;
        return super._fail(details);
    }

    /** True once the server has said that it answers part queries. */
    get partQueryReady() {
        return this._partHello === true && this._rfbConnectionState === 'connected';
    }

    /**
     * Asks for the names of the parts inside a rectangle of the framebuffer, in normalised
     * coordinates with the origin at the bottom left. Resolves to the names, or to null when
     * the server does not answer part queries, a newer query replaced this one, or no reply
     * came in time.
     */
    queryParts(x1, y1, x2, y2) {
        if (!this.partQueryReady) {
            return Promise.resolve(null);
        }
        if (this._partPending) {
            this._partPending.resolve(null);
        }
        this._partSerial = ((this._partSerial || 0) + 1) >>> 0;
        const message = new DataView(new ArrayBuffer(24));
        message.setUint8(0, partQueryType);
        message.setUint8(1, subtypeQuery);
        message.setUint16(2, 0);
        message.setUint32(4, this._partSerial);
        message.setFloat32(8, x1);
        message.setFloat32(12, y1);
        message.setFloat32(16, x2);
        message.setFloat32(20, y2);
        this._sock.sQpushBytes(new Uint8Array(message.buffer));
        this._sock.flush();
        return new Promise((resolve) => {
            const pending = { serial: this._partSerial, resolve: (names) => {
                clearTimeout(pending.timer);
                if (this._partPending === pending) {
                    this._partPending = null;
                }
                resolve(names);
            } };
            pending.timer = setTimeout(() => pending.resolve(null), replyTimeoutMs);
            this._partPending = pending;
        });
    }

    // Reads one message of the extension; false while it has not all arrived. The header is
    // checked against the bounds before the body is waited for.
    _partMessage() {
        const sock = this._sock;
        if (sock.rQwait("part query message", 2)) {
            return false;
        }
        const subtype = sock.rQpeekBytes(2)[1];
        if (subtype === subtypeHello) {
            if (sock.rQwait("part query hello", 8)) {
                return false;
            }
            sock.rQskipBytes(8);
            this._partHello = true;
            return true;
        }
        if (subtype !== subtypeReply) {
            return this._fail("Unexpected part query message (subtype " + subtype + ")");
        }
        if (sock.rQwait("part query reply", 16)) {
            return false;
        }
        const header = new DataView(sock.rQpeekBytes(16).buffer);
        const serial = header.getUint32(4);
        const count = header.getUint32(8);
        const bodyBytes = header.getUint32(12);
        if (count > maxNames || bodyBytes > maxReplyBodyBytes || count * 2 > bodyBytes) {
            return this._fail("Part query reply out of bounds");
        }
        if (sock.rQwait("part query reply body", 16 + bodyBytes)) {
            return false;
        }
        sock.rQskipBytes(16);
        const body = sock.rQshiftBytes(bodyBytes);
        const decoder = new TextDecoder('utf-8');
        const names = [];
        let at = 0;
        for (let i = 0; i < count; i++) {
            if (at + 2 > body.length) {
                return this._fail("Part query reply too short");
            }
            const length = (body[at] << 8) | body[at + 1];
            at += 2;
            if (length > maxNameBytes || at + length > body.length) {
                return this._fail("Part query reply malformed");
            }
            names.push(decoder.decode(body.subarray(at, at + length)));
            at += length;
        }
        if (at !== body.length) {
            return this._fail("Part query reply malformed");
        }
        if (this._partPending && this._partPending.serial === serial) {
            this._partPending.resolve(names);
        }
        return true;
    }
}

const view = document.getElementById('view');
const statusLine = document.getElementById('status');
const resetButton = document.getElementById('reset');
const reconnectButton = document.getElementById('reconnect');
const login = document.getElementById('login');
const passwordInput = document.getElementById('password');
const tooltip = document.getElementById('tooltip');

let rfb = null;
let securityReason = null;
let restTimer = null;
let lastPointer = null;

function setStatus(state, text) {
    statusLine.dataset.state = state;
    statusLine.textContent = text;
}

function hideTooltip() {
    tooltip.hidden = true;
    tooltip.textContent = '';
}

// The WebSocket of the page's own origin: wss: when the page came over https:.
function socketUrl() {
    const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    return scheme + '//' + window.location.host + '/rfb';
}

function connect() {
    securityReason = null;
    reconnectButton.hidden = true;
    login.hidden = true;
    hideTooltip();
    setStatus('connecting', 'Connecting…');
    view.replaceChildren();
    rfb = new KorvaneRFB(view, socketUrl(), { shared: true });
    rfb.resizeSession = true;
    rfb.scaleViewport = false;
    rfb.clipViewport = false;
    rfb.background = '#202428';

    rfb.addEventListener('connect', () => {
        setStatus('connected', 'Connected to ' + window.location.host);
        resetButton.disabled = false;
        rfb.focus();
    });
    rfb.addEventListener('disconnect', (e) => {
        resetButton.disabled = true;
        login.hidden = true;
        hideTooltip();
        if (securityReason !== null) {
            setStatus('failed', 'Authentication failed' + (securityReason ? ': ' + securityReason : ''));
        } else if (e.detail.clean) {
            setStatus('disconnected', 'Disconnected');
        } else {
            setStatus('disconnected', 'Connection lost' + (rfb.failure ? ': ' + rfb.failure : ''));
        }
        reconnectButton.hidden = false;
    });
    rfb.addEventListener('securityfailure', (e) => {
        securityReason = e.detail.reason || ('status ' + e.detail.status);
    });
    rfb.addEventListener('credentialsrequired', () => {
        setStatus('connecting', 'The server asks for a password');
        login.hidden = false;
        passwordInput.value = '';
        passwordInput.focus();
    });
    rfb.addEventListener('desktopname', (e) => {
        document.title = e.detail.name;
    });
}

login.addEventListener('submit', (e) => {
    e.preventDefault();
    const password = passwordInput.value;
    // Not kept in the page once sent.
    passwordInput.value = '';
    login.hidden = true;
    setStatus('connecting', 'Authenticating…');
    rfb.sendCredentials({ password });
});

resetButton.addEventListener('click', () => {
    if (rfb) {
        rfb.sendKey(KeyTable.XK_r, 'KeyR');
        rfb.focus();
    }
});

reconnectButton.addEventListener('click', connect);

// The names of the parts under a pointer that rests. noVNC stops the canvas's mouse events,
// so they are watched on the way down (capture).
function pointerAt(e) {
    const canvas = view.querySelector('canvas');
    if (!canvas || canvas.width === 0 || canvas.height === 0) {
        return null;
    }
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((e.clientY - box.top) * canvas.height / box.height);
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
        return null;
    }
    return { x, y, width: canvas.width, height: canvas.height,
             clientX: e.clientX, clientY: e.clientY };
}

async function showParts(at) {
    // The point the widget asks about for a pointer resting on pixel (x, y).
    const xn = at.x / at.width;
    const yn = 1 - at.y / at.height;
    const names = await rfb.queryParts(xn, yn, xn, yn);
    // The pointer moved on, or nothing is there.
    if (lastPointer !== at || !names || names.length === 0) {
        return;
    }
    // Text, never markup: a part's name is whatever the model file says.
    tooltip.textContent = names.join('\n');
    tooltip.style.left = (at.clientX + 12) + 'px';
    tooltip.style.top = (at.clientY + 16) + 'px';
    tooltip.hidden = false;
}

function pointerMoved(e) {
    hideTooltip();
    clearTimeout(restTimer);
    const at = pointerAt(e);
    lastPointer = at;
    if (!at || !rfb || e.buttons !== 0) {
        return;
    }
    restTimer = setTimeout(() => showParts(at), restMs);
}

function pointerGone() {
    clearTimeout(restTimer);
    lastPointer = null;
    hideTooltip();
}

view.addEventListener('mousemove', pointerMoved, true);
view.addEventListener('mousedown', pointerGone, true);
view.addEventListener('wheel', pointerGone, { capture: true, passive: true });
view.addEventListener('mouseleave', pointerGone);
view.addEventListener('keydown', pointerGone, true);

connect();
