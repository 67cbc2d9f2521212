// The special function registers of the PIC32MX120F032B that the firmware
// and the simulated chip know: name and KSEG1 address, in one table.
//
// The firmware's hardware layer (firmware/source/hw.h) makes its register
// objects from it; the simulated chip (firmware/sim/chip/regmap.*) its
// register enumeration, names and address decode. Nothing else here: no
// types, no access, no namespace, so both builds (the chip image,
// freestanding, and the PC) may include it.
//
// Each row is X(NAME, address). Addresses are the data sheet's; a register
// of the first table has CLR (+0x4), SET (+0x8) and INV (+0xC) companions,
// one of the second has none. A register that the firmware does not touch
// may stand here for the simulated chip (IPC0): the firmware's unused
// objects cost nothing in the image.
#pragma once

// Registers with CLR, SET and INV companions.
#define KX_REGS_WITH_COMPANIONS(X) \
    X(BMXCON, 0xBF882000u)         \
    X(OSCCON, 0xBF80F000u)         \
    X(ANSELA, 0xBF886000u)         \
    X(TRISA, 0xBF886010u)          \
    X(PORTA, 0xBF886020u)          \
    X(LATA, 0xBF886030u)           \
    X(ANSELB, 0xBF886100u)         \
    X(TRISB, 0xBF886110u)          \
    X(PORTB, 0xBF886120u)          \
    X(LATB, 0xBF886130u)           \
    X(T2CON, 0xBF800800u)          \
    X(TMR2, 0xBF800810u)           \
    X(PR2, 0xBF800820u)            \
    X(T3CON, 0xBF800A00u)          \
    X(TMR3, 0xBF800A10u)           \
    X(PR3, 0xBF800A20u)            \
    X(OC3CON, 0xBF803400u)         \
    X(OC3R, 0xBF803410u)           \
    X(OC3RS, 0xBF803420u)          \
    X(OC4CON, 0xBF803600u)         \
    X(OC4R, 0xBF803610u)           \
    X(OC4RS, 0xBF803620u)          \
    X(IC2CON, 0xBF802200u)         \
    X(U1MODE, 0xBF806000u)         \
    X(U1STA, 0xBF806010u)          \
    X(U1BRG, 0xBF806040u)          \
    X(INTCON, 0xBF881000u)         \
    X(INTSTAT, 0xBF881010u)        \
    X(IFS0, 0xBF881030u)           \
    X(IFS1, 0xBF881040u)           \
    X(IEC0, 0xBF881060u)           \
    X(IEC1, 0xBF881070u)           \
    X(IPC0, 0xBF881090u)           \
    X(IPC5, 0xBF8810E0u)           \
    X(IPC8, 0xBF881110u)           \
    X(AD1CON1, 0xBF809000u)        \
    X(AD1CON2, 0xBF809010u)        \
    X(AD1CON3, 0xBF809020u)        \
    X(AD1CHS, 0xBF809040u)         \
    X(AD1CSSL, 0xBF809050u)        \
    X(CVRCON, 0xBF809800u)         \
    X(CM1CON, 0xBF80A000u)         \
    X(CM2CON, 0xBF80A010u)         \
    X(CMSTAT, 0xBF80A060u)

// Registers without companions.
#define KX_REGS_PLAIN(X)     \
    X(DDPCON, 0xBF80F200u)   \
    X(SYSKEY, 0xBF80F230u)   \
    X(IC2BUF, 0xBF802210u)   \
    X(U1TXREG, 0xBF806020u)  \
    X(U1RXREG, 0xBF806030u)  \
    X(IC2R, 0xBF80FA2Cu)     \
    X(U1RXR, 0xBF80FA50u)    \
    X(RPA2R, 0xBF80FB08u)    \
    X(RPA3R, 0xBF80FB0Cu)    \
    X(RPB7R, 0xBF80FB48u)    \
    X(RPB14R, 0xBF80FB64u)   \
    X(ADC1BUF0, 0xBF809070u) \
    X(ADC1BUF1, 0xBF809080u) \
    X(ADC1BUF2, 0xBF809090u) \
    X(ADC1BUF3, 0xBF8090A0u) \
    X(ADC1BUF4, 0xBF8090B0u) \
    X(ADC1BUF5, 0xBF8090C0u) \
    X(ADC1BUF6, 0xBF8090D0u) \
    X(ADC1BUF7, 0xBF8090E0u) \
    X(ADC1BUF8, 0xBF8090F0u) \
    X(ADC1BUF9, 0xBF809100u) \
    X(ADC1BUFA, 0xBF809110u) \
    X(ADC1BUFB, 0xBF809120u) \
    X(ADC1BUFC, 0xBF809130u) \
    X(ADC1BUFD, 0xBF809140u) \
    X(ADC1BUFE, 0xBF809150u) \
    X(ADC1BUFF, 0xBF809160u)
