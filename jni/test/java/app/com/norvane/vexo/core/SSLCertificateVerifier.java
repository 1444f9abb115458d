package com.norvane.vexo.core;

/** The application's TLS certificate check. */
public interface SSLCertificateVerifier {
  boolean verify(byte[] certificate);
}
