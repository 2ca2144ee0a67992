// Small real documents for the window tests, written where a test needs them.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';
import JSZip from 'jszip';

/** A one-page PDF showing `text`. */
export async function writePdf(path, text = 'Orvantile') {
  const doc = await PDFDocument.create();
  const page = doc.addPage([300, 200]);
  page.drawText(text, { x: 20, y: 100, size: 18, font: await doc.embedFont(StandardFonts.Helvetica) });
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, await doc.save());
}

/** A one-paragraph Word document. */
export async function writeDocx(path, text = 'Orvantile') {
  const zip = new JSZip();
  zip.file('[Content_Types].xml',
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
    '</Types>');
  zip.file('_rels/.rels',
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
    '</Relationships>');
  zip.file('word/document.xml',
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
    `<w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, await zip.generateAsync({ type: 'nodebuffer' }));
}

const WORD_TEMPLATE = '/usr/lib/python3/dist-packages/docx/templates/default.docx';

/**
 * A Word document, on the Word-made template that python3-docx ships, that
 * asks for things at `base` (an http address) in every way a document
 * can: a style whose font name breaks out of a generated stylesheet, a
 * VML shape with a background picture, linked (not embedded) pictures in
 * VML and DrawingML, and a page background picture.
 */
export async function writeRemoteDocx(path, base) {
  const zip = await JSZip.loadAsync(readFileSync(WORD_TEMPLATE));
  const breakout = (what) => `B}*{background:url(${base}/${what})}`;
  const styles = await zip.file('word/styles.xml').async('string');
  zip.file('word/styles.xml', styles.replace('</w:styles>',
    '<w:style w:type="paragraph" w:customStyle="1" w:styleId="Remote"><w:name w:val="Remote"/>' +
    `<w:rPr><w:rFonts w:ascii="${breakout('style-font.png')}" w:hAnsi="${breakout('style-font-h.png')}"/></w:rPr></w:style>` +
    '</w:styles>'));
  const rels = await zip.file('word/_rels/document.xml.rels').async('string');
  const external = (id, what) =>
    `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="${base}/${what}" TargetMode="External"/>`;
  zip.file('word/_rels/document.xml.rels', rels.replace('</Relationships>',
    external('rIdRemote1', 'linked-vml.png') + external('rIdRemote2', 'linked-picture.png') +
    external('rIdRemote3', 'page-background.png') + '</Relationships>'));
  const picture =
    '<w:drawing><wp:inline><wp:extent cx="914400" cy="457200"/><wp:docPr id="1" name="Remote picture"/>' +
    '<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
    '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">' +
    '<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">' +
    '<pic:nvPicPr><pic:cNvPr id="1" name="remote.png"/><pic:cNvPicPr/></pic:nvPicPr>' +
    '<pic:blipFill><a:blip r:link="rIdRemote2"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>' +
    '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="457200"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>' +
    '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>';
  const body =
    '<w:p><w:r><w:t>Remote document</w:t></w:r></w:p>' +
    '<w:p><w:pPr><w:pStyle w:val="Remote"/></w:pPr><w:r><w:t>Styled by a remote font name</w:t></w:r></w:p>' +
    `<w:p><w:r><w:rPr><w:rFonts w:ascii="${breakout('run-font.png')}"/></w:rPr><w:t>A run with its own font</w:t></w:r></w:p>` +
    '<w:p><w:r><w:pict>' +
    `<v:shape id="remote-shape" style="width:120pt;height:60pt;background-image:url(${base}/vml-style.png)">` +
    '<v:imagedata r:id="rIdRemote1" o:title=""/></v:shape>' +
    `<v:rect style="width:60pt;height:30pt;background:url(${base}/vml-rect.png)" fillcolor="#ccc"/>` +
    '</w:pict></w:r></w:p>' +
    `<w:p><w:r>${picture}</w:r></w:p>` +
    '<w:p><w:r><w:t>End of the remote document</w:t></w:r></w:p>';
  const doc = await zip.file('word/document.xml').async('string');
  zip.file('word/document.xml', doc
    .replace('<w:body>', '<w:background w:color="FFFFFF"><v:background id="bg"><v:fill r:id="rIdRemote3" type="frame"/></v:background></w:background><w:body>')
    .replace('<w:sectPr', body + '<w:sectPr'));
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, await zip.generateAsync({ type: 'nodebuffer' }));
}
