package com.norvane.vexo.core;

/** A private key and certificate in PEM form. */
public class RtcCertificatePem {
  public final String privateKey;
  public final String certificate;

  public RtcCertificatePem(String privateKey, String certificate) {
    this.privateKey = privateKey;
    this.certificate = certificate;
  }

  String getPrivateKey() {
    return privateKey;
  }

  String getCertificate() {
    return certificate;
  }

  public static RtcCertificatePem generateCertificate(PeerConnection.KeyType keyType, long expires) {
    return nativeGenerateCertificate(keyType, expires);
  }

  private static native RtcCertificatePem nativeGenerateCertificate(
      PeerConnection.KeyType keyType, long expires);
}
