'use strict';
// Reads a CMS signature with pkijs, independently of our own parser, and
// prints one JSON object: whether the signer's signature holds over the
// content, whether each timestamp token's own signature holds and its
// imprint matches what it stamps, and which unsigned attributes are there
// with what they hold. Chains are not built: trust is the caller's concern.
//
//   node cades_check.js SIGNATURE.p7s CONTENT   detached CAdES
//   node cades_check.js --pdf FILE.pdf          every /Contents over its /ByteRange

const fs = require('fs');
const { OID, HASHES, crypto, parseBer, octets, signedDataOf, attributes, verifySigner, checkToken, toArrayBuffer, run } =
  require('./cms_tokens');

const ATTRIBUTE = {
  signatureTimestamp: '1.2.840.113549.1.9.16.2.14',
  certificateValues: '1.2.840.113549.1.9.16.2.23',
  revocationValues: '1.2.840.113549.1.9.16.2.24',
  archiveTimestampV3: '0.4.0.1733.2.4',
  atsHashIndexV3: '0.4.0.19122.1.5',
};

// RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
//                                 ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, ... }
function revocationCounts(value) {
  const counts = { crls: 0, ocsps: 0 };
  for (const tagged of value.valueBlock.value) {
    const inner = tagged.valueBlock.value[0];
    const n = inner ? inner.valueBlock.value.length : 0;
    if (tagged.idBlock.tagNumber === 0) counts.crls += n;
    if (tagged.idBlock.tagNumber === 1) counts.ocsps += n;
  }
  return counts;
}

// The input an archive-time-stamp-v3 stamps (ETSI EN 319 122-1 5.5.3),
// rebuilt from the signature as it stands, each field as encoded:
// eContentType, the hash of the signed content, the SignerInfo's fields
// before its unsigned attributes, and the token's ATSHashIndexV3.
function archiveInput(cmsDer, content, hash, indexDer) {
  const raw = (block) => Buffer.from(block.valueBeforeDecodeView);
  const contentInfo = parseBer(cmsDer, 'signature');
  const signedData = contentInfo.valueBlock.value[1].valueBlock.value[0].valueBlock.value;
  const encap = signedData[2].valueBlock.value;
  const signerInfo = signedData[signedData.length - 1].valueBlock.value[0].valueBlock.value;
  const signed = encap.length > 1 ? octets(encap[1].valueBlock.value[0]) : content;
  const parts = [raw(encap[0]), crypto.subtle.digest(hash, toArrayBuffer(signed))];
  for (const field of signerInfo) if (!(field.idBlock.tagClass === 3 && field.idBlock.tagNumber === 1)) parts.push(raw(field));
  parts.push(Buffer.from(indexDer));
  return Promise.all(parts).then((all) => Buffer.concat(all.map((p) => Buffer.from(p))));
}

// ATSHashIndexV3 ::= SEQUENCE { hashIndAlgorithm AlgorithmIdentifier DEFAULT sha256,
//   certificatesHashIndex SEQUENCE OF OCTET STRING, crlsHashIndex SEQUENCE OF OCTET STRING,
//   unsignedAttrValuesHashIndex SEQUENCE OF OCTET STRING }
// Each certificate and CRL entry must be the hash of one the signature holds.
async function indexNamesCertificates(index, cmsDer) {
  const fields = index.valueBlock.value;
  const hasAlgorithm = fields.length === 4;
  const algorithm = hasAlgorithm ? fields[0].valueBlock.value[0].valueBlock.toString() : '2.16.840.1.101.3.4.2.1';
  const hash = HASHES[algorithm];
  if (!hash) return false;
  const held = new Set();
  const signedData = parseBer(cmsDer, 'signature').valueBlock.value[1].valueBlock.value[0].valueBlock.value;
  for (const set of signedData.filter((f) => f.idBlock.tagClass === 3))  // [0] certificates, [1] crls
    for (const item of set.valueBlock.value)
      held.add(Buffer.from(await crypto.subtle.digest(hash, item.valueBeforeDecodeView)).toString('hex'));
  const entries = [...fields[hasAlgorithm ? 1 : 0].valueBlock.value, ...fields[hasAlgorithm ? 2 : 1].valueBlock.value];
  return entries.every((e) => held.has(Buffer.from(e.valueBlock.valueHexView).toString('hex')));
}

function tokenOf(attribute) {
  return Buffer.from(attribute.values[0].toBER(false));
}

async function checkSignature(cmsDer, content) {
  const signedData = signedDataOf(cmsDer, 'signature');
  const signerInfo = signedData.signerInfos[0];
  const report = {
    kind: 'signature',
    signers: signedData.signerInfos.length,
    certificates: (signedData.certificates || []).length,
    signedAttributes: attributes(signerInfo.signedAttrs).map((a) => a.type),
    unsignedAttributes: [],
  };
  if (signedData.encapContentInfo.eContentType === OID.tstInfo) {
    // A PDF document timestamp: the token itself stamps the byte ranges.
    const token = await checkToken(cmsDer, content);
    return Object.assign(report, { kind: 'documentTimestamp' }, token, { ok: token.verified && token.imprintMatches });
  }
  const signer = await verifySigner(signedData, toArrayBuffer(content));
  report.verified = signer.ok;
  if (signer.error) report.error = signer.error;
  let ok = signer.ok;

  for (const attribute of attributes(signerInfo.unsignedAttrs)) {
    report.unsignedAttributes.push(attribute.type);
    if (attribute.type === ATTRIBUTE.signatureTimestamp) {
      const token = await checkToken(tokenOf(attribute), signerInfo.signature.valueBlock.valueHexView);
      report.signatureTimestamp = token;
      ok = ok && token.verified && token.imprintMatches;
    } else if (attribute.type === ATTRIBUTE.certificateValues) {
      // CertificateValues ::= SEQUENCE OF Certificate
      report.certificateValues = attribute.values[0].valueBlock.value.length;
    } else if (attribute.type === ATTRIBUTE.revocationValues) {
      report.revocationValues = revocationCounts(attribute.values[0]);
    } else if (attribute.type === ATTRIBUTE.archiveTimestampV3) {
      // pkijs checks the imprint against the input rebuilt from the
      // signature; the index entries for certificates and CRLs must name
      // items that are there.
      const tokenDer = tokenOf(attribute);
      const probe = await checkToken(tokenDer, null);
      const index = attributes(probe.signerInfo.unsignedAttrs).find((a) => a.type === ATTRIBUTE.atsHashIndexV3);
      const entry = { hashIndexV3: index !== undefined };
      if (index) {
        const indexValue = index.values[0];
        const input = await archiveInput(cmsDer, content, probe.imprintHash, indexValue.valueBeforeDecodeView);
        Object.assign(entry, await checkToken(tokenDer, input));
        entry.indexNamesCertificates = await indexNamesCertificates(indexValue, cmsDer);
      }
      (report.archiveTimestamps = report.archiveTimestamps || []).push(entry);
      ok = ok && entry.verified === true && entry.imprintMatches === true && entry.indexNamesCertificates === true;
    }
  }
  report.ok = ok;
  return report;
}

// Each signature dictionary's /Contents and the bytes its /ByteRange covers.
function pdfSignatures(pdf) {
  const found = [];
  const text = pdf.toString('latin1');
  const pattern = /\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]/g;
  for (let m; (m = pattern.exec(text)) !== null; ) {
    const [a, b, c, d] = m.slice(1, 5).map(Number);
    if (a !== 0 || b > c || c + d > pdf.length) throw new Error(`bad ${m[0]}`);
    const gap = text.slice(b, c);
    if (!/^<[0-9A-Fa-f]*>$/.test(gap)) throw new Error('the /ByteRange gap is not the /Contents string');
    found.push({
      cms: Buffer.from(gap.slice(1, -1), 'hex'),
      content: Buffer.concat([pdf.subarray(a, a + b), pdf.subarray(c, c + d)]),
    });
  }
  if (found.length === 0) throw new Error('no signature dictionary with a /ByteRange');
  return found;
}

run(async (args) => {
  if (args[0] === '--pdf' && args.length === 2) {
    const signatures = [];
    for (const s of pdfSignatures(fs.readFileSync(args[1]))) signatures.push(await checkSignature(s.cms, s.content));
    return { ok: signatures.every((s) => s.ok), signatures };
  }
  if (args.length === 2) return checkSignature(fs.readFileSync(args[0]), fs.readFileSync(args[1]));
  throw new Error('usage: cades_check.js SIGNATURE CONTENT | --pdf FILE');
});
