'use strict';
// What both checks share: pkijs on Node's WebCrypto (Node 18 has it only as
// require('crypto').webcrypto), CMS parsing, and the check of an RFC 3161
// timestamp token against the bytes it stamps.

const { webcrypto } = require('crypto');
const asn1js = require('asn1js');
const pkijs = require('pkijs');

const crypto = globalThis.crypto ?? webcrypto;
pkijs.setEngine('node', new pkijs.CryptoEngine({ name: 'node', crypto }));

const OID = {
  data: '1.2.840.113549.1.7.1',
  signedData: '1.2.840.113549.1.7.2',
  tstInfo: '1.2.840.113549.1.9.16.1.4',
};
const HASHES = {
  '1.3.14.3.2.26': 'SHA-1',
  '2.16.840.1.101.3.4.2.1': 'SHA-256',
  '2.16.840.1.101.3.4.2.2': 'SHA-384',
  '2.16.840.1.101.3.4.2.3': 'SHA-512',
};

function parseBer(bytes, what) {
  const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const parsed = asn1js.fromBER(ab);
  if (parsed.offset === -1) throw new Error(`${what} is not BER: ${parsed.result.error}`);
  return parsed.result;
}

function signedDataOf(bytes, what) {
  const info = new pkijs.ContentInfo({ schema: parseBer(bytes, what) });
  if (info.contentType !== OID.signedData) throw new Error(`${what} is not SignedData`);
  return new pkijs.SignedData({ schema: info.content });
}

function attributes(list) {
  return list ? list.attributes : [];
}

// The first signer's signature; `data` is the detached content, if any.
async function verifySigner(signedData, data) {
  try {
    const r = await signedData.verify({ signer: 0, data, checkChain: false, extendedMode: true });
    return { ok: r.signatureVerified === true };
  } catch (e) {
    return { ok: false, error: String((e && e.message) || e) };
  }
}

function octets(eContent) {
  // A constructed OCTET STRING (BER) keeps its value in pieces.
  if (eContent.idBlock.isConstructed)
    return Buffer.concat(eContent.valueBlock.value.map((p) => Buffer.from(p.valueBlock.valueHexView)));
  return Buffer.from(eContent.valueBlock.valueHexView);
}

// A timestamp token: its own CMS signature over the TSTInfo, and its imprint
// against `stamped` (the bytes whose digest it must carry), which pkijs
// checks as part of verifying a token and which is also reported on its own
// as imprintMatches. With `stamped` null (an input not rebuilt here) only
// the CMS signature is checked: pkijs is then shown the TSTInfo as plain
// data. `signerInfo` is the token's SignerInfo, for its own attributes.
async function checkToken(tokenDer, stamped) {
  const token = signedDataOf(tokenDer, 'timestamp token');
  if (token.encapContentInfo.eContentType !== OID.tstInfo) throw new Error('the token does not hold a TSTInfo');
  const tst = new pkijs.TSTInfo({ schema: parseBer(octets(token.encapContentInfo.eContent), 'TSTInfo') });
  const out = { genTime: tst.genTime.toISOString() };
  Object.defineProperty(out, 'imprintHash', { value: HASHES[tst.messageImprint.hashAlgorithm.algorithmId], enumerable: false });
  if (stamped !== null) {
    const hash = HASHES[tst.messageImprint.hashAlgorithm.algorithmId];
    if (!hash) throw new Error(`unknown imprint hash ${tst.messageImprint.hashAlgorithm.algorithmId}`);
    const digest = Buffer.from(await crypto.subtle.digest(hash, stamped));
    out.imprintMatches = digest.equals(Buffer.from(tst.messageImprint.hashedMessage.valueBlock.valueHexView));
  } else {
    token.encapContentInfo.eContentType = OID.data;
  }
  const signer = await verifySigner(token, stamped === null ? undefined : toArrayBuffer(stamped));
  out.verified = signer.ok;
  if (signer.error) out.error = signer.error;
  Object.defineProperty(out, 'signerInfo', { value: token.signerInfos[0], enumerable: false });
  return out;
}

function toArrayBuffer(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength);
}

// Prints the report as one JSON line; exit status 0 when it says ok, 1 when
// not, 2 when the input could not be read at all.
function run(main) {
  main(process.argv.slice(2)).then(
    (report) => {
      process.stdout.write(JSON.stringify(report) + '\n');
      process.exitCode = report.ok ? 0 : 1;
    },
    (e) => {
      process.stdout.write(JSON.stringify({ ok: false, error: String((e && e.message) || e) }) + '\n');
      process.exitCode = 2;
    },
  );
}

module.exports = { OID, HASHES, crypto, parseBer, octets, signedDataOf, attributes, verifySigner, checkToken, toArrayBuffer, run };
