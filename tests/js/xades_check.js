'use strict';
// Reads an XML signature with xadesjs, independently of our own reader, and
// prints one JSON object: whether the signature verifies (references and
// SignatureValue, with the key of its KeyInfo), whether the signing
// certificate property names that certificate, which qualifying properties
// are there with their counts, and for each timestamp whether its token's
// own signature holds (the signature timestamp also: whether its imprint
// matches the canonicalised SignatureValue). Chains are not built.
// Where xadesjs falls short of the standard (see below) the script reads
// the DOM itself.
//
//   node xades_check.js SIGNED.xml

const fs = require('fs');
const xmldom = require('@xmldom/xmldom');
const xpath = require('xpath');
const xadesjs = require('xadesjs');
const xmldsigjs = require('xmldsigjs');
const pkijs = require('pkijs');
const { crypto, parseBer, checkToken, run } = require('./cms_tokens');

xadesjs.Application.setEngine('node', crypto);
xadesjs.setNodeDependencies({
  DOMParser: xmldom.DOMParser,
  XMLSerializer: xmldom.XMLSerializer,
  DOMImplementation: xmldom.DOMImplementation,
  xpath,
});

const DSIG = 'http://www.w3.org/2000/09/xmldsig#';
const XADES141 = 'http://uri.etsi.org/01903/v1.4.1#';
const C14N = {
  'http://www.w3.org/TR/2001/REC-xml-c14n-20010315': [false, false],
  'http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments': [true, false],
  'http://www.w3.org/2001/10/xml-exc-c14n#': [false, true],
  'http://www.w3.org/2001/10/xml-exc-c14n#WithComments': [true, true],
};

// The element canonicalised as it stands in the document: inclusive C14N
// renders the namespaces it inherits, so they are copied onto a clone.
function canonical(element, method) {
  const mode = C14N[method];
  if (!mode) throw new Error(`unknown canonicalisation ${method}`);
  const clone = element.cloneNode(true);
  const namespaces = xmldsigjs.SelectRootNamespaces(element);
  for (const prefix of Object.keys(namespaces)) {
    const name = prefix ? `xmlns:${prefix}` : 'xmlns';
    if (!clone.hasAttribute(name)) clone.setAttribute(name, namespaces[prefix]);
  }
  return Buffer.from(new xmldsigjs.XmlCanonicalizer(mode[0], mode[1]).Canonicalize(clone), 'utf8');
}

const DIGESTS = {
  'http://www.w3.org/2000/09/xmldsig#sha1': 'SHA-1',
  'http://www.w3.org/2001/04/xmlenc#sha256': 'SHA-256',
  'http://www.w3.org/2001/04/xmldsig-more#sha384': 'SHA-384',
  'http://www.w3.org/2001/04/xmlenc#sha512': 'SHA-512',
};

// A Name as RFC 4514 writes it (last RDN first, no spaces), the form
// X509IssuerName carries; compared without case and blanks around , and =.
function rfc4514(name) {
  const short = { '2.5.4.3': 'CN', '2.5.4.6': 'C', '2.5.4.7': 'L', '2.5.4.8': 'ST', '2.5.4.10': 'O', '2.5.4.11': 'OU' };
  return name.typesAndValues
    .map((tv) => `${short[tv.type] || tv.type}=${tv.value.valueBlock.value}`)
    .reverse()
    .join(',');
}
function sameName(a, b) {
  const norm = (t) => t.replace(/\s*([,=])\s*/g, '$1').trim().toLowerCase();
  return norm(a) === norm(b);
}

// The SigningCertificate(V2) property names a certificate of the KeyInfo:
// its digest under the property's own DigestMethod, and for the v1 form its
// issuer and serial number.
async function signingCertificateMatches(signed, element) {
  const ssp = signed.Properties.SignedProperties.SignedSignatureProperties;
  const property = ssp.SigningCertificate.Count > 0 ? ssp.SigningCertificate : ssp.SigningCertificateV2;
  const cert = property.Item(0);
  const hash = DIGESTS[cert.CertDigest.DigestMethod.Algorithm];
  if (!hash) return false;
  const wanted = Buffer.from(cert.CertDigest.DigestValue);
  for (const encoded of Array.from(element.getElementsByTagNameNS(DSIG, 'X509Certificate'))) {
    const der = Buffer.from(encoded.textContent.replace(/\s+/g, ''), 'base64');
    if (!Buffer.from(await crypto.subtle.digest(hash, der)).equals(wanted)) continue;
    if (ssp.SigningCertificate.Count === 0) return true;
    const parsed = new pkijs.Certificate({ schema: parseBer(der, 'certificate') });
    return (
      parsed.serialNumber.toBigInt().toString() === cert.IssuerSerial.X509SerialNumber &&
      sameName(rfc4514(parsed.issuer), cert.IssuerSerial.X509IssuerName)
    );
  }
  return false;
}

async function checkTimestamps(stamps, stamped) {
  const out = [];
  for (const stamp of stamps) {
    const tokens = stamp.EncapsulatedTimeStamp;
    for (let i = 0; i < tokens.Count; i++) {
      const token = await checkToken(Buffer.from(tokens.Item(i).Value), stamped ? stamped(stamp) : null);
      out.push(token);
    }
  }
  return out;
}

run(async (args) => {
  if (args.length !== 1) throw new Error('usage: xades_check.js SIGNED.xml');
  const doc = xadesjs.Parse(fs.readFileSync(args[0], 'utf8'));
  const element = doc.getElementsByTagNameNS(DSIG, 'Signature')[0];
  if (!element) throw new Error('no ds:Signature');
  // xadesjs 2.6 knows ArchiveTimeStamp only in the v1.3.2 namespace and
  // refuses the v1.4.1 element the later standard defines; those are taken
  // out of the (unsigned) properties before it reads them and their tokens
  // read from the DOM here.
  const archiveTokens = [];
  for (const stamp of Array.from(element.getElementsByTagNameNS(XADES141, 'ArchiveTimeStamp'))) {
    for (const encapsulated of Array.from(stamp.getElementsByTagNameNS('*', 'EncapsulatedTimeStamp')))
      archiveTokens.push(Buffer.from(encapsulated.textContent.replace(/\s+/g, ''), 'base64'));
    stamp.parentNode.removeChild(stamp);
  }
  const signed = new xadesjs.SignedXml(doc);
  signed.LoadXml(element);

  const report = { verified: false };
  try {
    report.verified = (await signed.Verify()) === true;
  } catch (e) {
    report.error = String((e && e.message) || e);
  }
  const properties = signed.Properties;
  if (!properties) return Object.assign(report, { qualifyingProperties: false, ok: false });
  report.qualifyingProperties = true;

  const ssp = properties.SignedProperties.SignedSignatureProperties;
  report.signingTime = ssp.SigningTime.Value ? ssp.SigningTime.Value.toISOString() : null;
  report.signingCertificate = ssp.SigningCertificate.Count;
  report.signingCertificateV2 = ssp.SigningCertificateV2.Count;
  if (report.signingCertificate + report.signingCertificateV2 > 0) {
    report.signingCertificateMatches = await signingCertificateMatches(signed, element);
    // xadesjs's own check compares X509IssuerName with its private rendering
    // of the name (RDNs in certificate order, ", " between them) and always
    // digests with SHA-256, so an RFC 4514 name never matches; its answer is
    // reported, not relied on.
    try {
      report.xadesjsSigningCertificate = (await signed.VerifySigningCertificate()) !== null;
    } catch (e) {
      report.xadesjsSigningCertificate = String((e && e.message) || e);
    }
  }

  const unsigned = [];
  const usp = properties.UnsignedProperties.UnsignedSignatureProperties;
  for (let i = 0; i < usp.Count; i++) unsigned.push(usp.Item(i));
  const named = (name) => unsigned.filter((p) => p.localName === name);
  const signatureValue = element.getElementsByTagNameNS(DSIG, 'SignatureValue')[0];

  report.signatureTimestamps = await checkTimestamps(named('SignatureTimeStamp'), (stamp) =>
    canonical(signatureValue, stamp.CanonicalizationMethod.Algorithm),
  );
  report.archiveTimestamps = await checkTimestamps(named('ArchiveTimeStamp'), null);
  for (const token of archiveTokens) report.archiveTimestamps.push(await checkToken(token, null));
  report.certificateValues = named('CertificateValues').map((v) => v.EncapsulatedX509Certificates.Count);
  report.revocationValues = named('RevocationValues').map((v) => ({
    crls: v.CRLValues.Count,
    ocsps: v.OCSPValues.Count,
  }));

  const tokensOk = [...report.signatureTimestamps, ...report.archiveTimestamps].every(
    (t) => t.verified && t.imprintMatches !== false,
  );
  report.ok = report.verified && report.signingCertificateMatches !== false && tokensOk;
  return report;
});
