package com.norvane.vexo.core;

/** SRTP and frame-encryption switches of a peer connection. */
public final class CryptoOptions {
  public final class Srtp {
    private final boolean enableGcmCryptoSuites;
    private final boolean enableAes128Sha1_32CryptoCipher;
    private final boolean enableEncryptedRtpHeaderExtensions;

    private Srtp(boolean gcm, boolean sha1_32, boolean encryptedExtensions) {
      this.enableGcmCryptoSuites = gcm;
      this.enableAes128Sha1_32CryptoCipher = sha1_32;
      this.enableEncryptedRtpHeaderExtensions = encryptedExtensions;
    }

    public boolean getEnableGcmCryptoSuites() {
      return enableGcmCryptoSuites;
    }

    public boolean getEnableAes128Sha1_32CryptoCipher() {
      return enableAes128Sha1_32CryptoCipher;
    }

    public boolean getEnableEncryptedRtpHeaderExtensions() {
      return enableEncryptedRtpHeaderExtensions;
    }
  }

  public final class SFrame {
    private final boolean requireFrameEncryption;

    private SFrame(boolean requireFrameEncryption) {
      this.requireFrameEncryption = requireFrameEncryption;
    }

    public boolean getRequireFrameEncryption() {
      return requireFrameEncryption;
    }
  }

  private final Srtp srtp;
  private final SFrame sframe;

  public CryptoOptions(boolean gcm, boolean sha1_32, boolean encryptedExtensions,
      boolean requireFrameEncryption) {
    this.srtp = new Srtp(gcm, sha1_32, encryptedExtensions);
    this.sframe = new SFrame(requireFrameEncryption);
  }

  public Srtp getSrtp() {
    return srtp;
  }

  public SFrame getSFrame() {
    return sframe;
  }
}
