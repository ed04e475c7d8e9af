Buenos días, ¿cómo estás?
Estoy bien, gracias, ¿y tú?
Hasta luego.
Encantado de conocerte.
¿Cómo te llamas?
Me llamo Anna y soy de Berlín.
¿De dónde eres?
Vivo en un piso en el centro de la ciudad.
No lo sé.
No lo entiendo.
Lo siento.
Es una buena idea.
No importa.
De nada.
Tengo hambre y sed.
Tengo frío.
Hoy hace calor.
Hace sol.
Hace viento y está nublado.
Nevó toda la noche.
Quisiera un café con leche.
Quisiera reservar una mesa para esta noche.
Queremos pagar, por favor.
Iría si tuviera tiempo.
Ya me había ido cuando llamaste.
Nunca había visto el mar.
Le gustaría vivir junto al mar.
Lo haré mañana.
Me lo llevo.
Ya veremos.
Mañana hará frío.
Te gustará.
Llegarán el domingo.
No se lo diré a nadie.
No sé nadar.
Anoche no pude dormir.
No deberías trabajar tanto.
Ayer no salimos.
No está en casa.
Todavía no están listos.
No era caro.
No estábamos en casa.
Todavía no he terminado.
No me ha llamado.
No llegues tarde.
Tengo coche.
Acabo de llegar.
Hemos terminado de cenar.
Se han ido a casa.
Te has olvidado las llaves.
Estoy en la estación.
Llegas tarde.
Estamos en casa.
Son mis hijos.
Es mi hermano.
Es mi mejor amiga.
Es mi coche.
Esa es la casa de mi madre.
Hay un banco en la esquina.
¿Qué pasa?
¿Quién es ese hombre?
¿Dónde está el baño?
¿Qué tal está tu madre?
Vamos a casa.
Cenemos juntos.
El coche de mi padre es rojo.
La habitación de los niños está arriba.
Necesito un médico.
¡Llame a una ambulancia!
Tengo un dolor en el pecho.
Me duele el estómago.
Me he roto la pierna.
Me torcí la muñeca.
Necesito algo para el resfriado.
¿Dónde está el hospital más cercano?
Soy diabético.
Estoy embarazada.
¿Cuánto es?
Es demasiado caro.
¿Tiene algo más barato?
Solo estoy mirando, gracias.
¿Dónde puedo pagar?
¿Me da un recibo?
Pagaré en efectivo.
Tengo que hacer la compra.
Necesitamos arroz, pasta y tomates.
Una barra de pan, por favor.
Las rebajas empiezan la semana que viene.
¿Dónde está el camping?
Vamos de acampada a la montaña.
Un billete a Madrid, por favor.
Un billete de ida y vuelta, por favor.
¿Cuándo sale el próximo tren?
¿Está ocupado este asiento?
El tren llega tarde.
Perdí el autobús.
Tomamos el tren a la costa.
Fuimos en coche a la montaña.
Tengo una reserva.
¿Tiene una habitación libre?
Una habitación doble, por favor.
¿A qué hora es el desayuno?
La llave de la habitación doce, por favor.
La carta, por favor.
¿Qué me recomienda?
Soy vegetariano.
La comida estaba deliciosa.
¿La propina está incluida?
¡Salud!
¡Que aproveche!
¡Feliz cumpleaños!
¡Feliz Navidad!
¡Enhorabuena!
¡Que te mejores!
Te echo de menos.
Te quiero.
Estoy muy contento.
Estoy triste.
Estoy preocupado por mi hijo.
Me aburro.
Mi marido y yo tenemos tres hijos.
Mis padres están jubilados.
Nuestra hija está en la universidad.
Los niños están en casa de su abuela.
Trabajo en una oficina.
Empiezo a trabajar a las nueve.
Mañana tengo el día libre.
Mi compañero está de vacaciones.
Te llamo más tarde.
¿Me oyes?
Te mandaré un mensaje.
Mi teléfono no tiene batería.
¿Cuál es tu número de teléfono?
¿Dónde está el cajero más cercano?
Quisiera cambiar dinero.
He perdido mi tarjeta de crédito.
Canto en un coro.
Los sábados jugamos al fútbol.
Me gusta leer y pasear.
¿Qué haces en tu tiempo libre?
Gira a la izquierda en la iglesia.
Sigue todo recto.
Está a la derecha.
Está a cinco minutos a pie.
Son las diez y cuarto.
Hasta mañana.
¡Buen fin de semana!
Buenas noches, que duermas bien.
¿Sabes conducir?
Conduzco al trabajo todos los días.
Conduce demasiado rápido.
¿Quién va a conducir?
No conduzcas si estás cansado.
Condujimos toda la noche.
Me gusta conducir.
¿Quieres conducir?
No puedo conducir de noche.
Me toca conducir.
Estoy aprendiendo a conducir.
